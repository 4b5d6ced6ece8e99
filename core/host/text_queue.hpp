#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "core/frames/text_pieces.hpp"
#include "core/input/input_sink.hpp"
#include "core/receiver/link_key.hpp"
#include "core/receiver/rate_limiter.hpp"
#include "core/result.hpp"

namespace tamrin {

struct QueuedText {
  std::vector<TextPiece> pieces;
  std::size_t next = 0;  // the next piece to type
  std::uint16_t chunk = 0;
};

// Texts dropped before they were typed to the end; each chunk gets an R answer with code 7.
struct DroppedTexts {
  LinkKey owner;
  std::vector<std::uint16_t> chunks;
};

// Up to 4 texts of one link, typed by the typing task a few pieces at a time so that a long text
// never holds the host lock for long.
class TextQueue {
 public:
  static constexpr std::size_t kMaxTexts = 4;
  static constexpr std::size_t kPiecesPerStep = 4;
  static constexpr std::uint64_t kStepInterval = 16'000'000;
  static constexpr RateLimit kTextLimit{200'000'000, 10'000'000'000, 20};

  const std::optional<LinkKey>& owner() const { return owner_; }
  bool empty() const { return texts_.empty(); }
  std::size_t size() const { return texts_.size(); }
  bool full() const { return texts_.size() >= kMaxTexts; }
  const std::deque<QueuedText>& texts() const { return texts_; }
  // When the typing task may type next; a text entering an empty queue is due at once.
  std::uint64_t next_typing_time() const { return next_typing_; }

  // The text limiter, asked for every text that passed the other checks.
  bool allow_text(std::uint64_t now) { return limiter_.allow(now); }
  // Appends a text; `owner` becomes the text owner.
  void push(const LinkKey& owner, QueuedText text, std::uint64_t now);

  // Drops every queued text and clears the owner; their chunk numbers wait in dropped() for the
  // host tick to answer.
  void drop_all();
  // Drops the texts of a forgotten link without answers.
  void forget(const LinkKey& link);
  // Lists left by drop_all since the last call, oldest first.
  std::vector<DroppedTexts> take_dropped();
  // Whether drop_all left texts that the host tick has not answered yet.
  bool has_dropped() const { return !dropped_.empty(); }

  // One typing step: up to 4 pieces, in order, through the sink. A fully typed text leaves the
  // queue without an answer. On a sink failure the step stops and the error is returned; the
  // caller drops the queue. Afterwards the next step is due 16 ms later.
  Result<void, SinkError> type_step(InputSink& sink, std::uint64_t now);

 private:
  std::deque<QueuedText> texts_;
  std::optional<LinkKey> owner_;
  std::uint64_t next_typing_ = 0;
  RateLimiter limiter_{kTextLimit};
  // Appended rather than replaced, so that no dropped text goes unanswered when two drops come
  // before one tick.
  std::vector<DroppedTexts> dropped_;
};

}  // namespace tamrin
