#include "core/host/text_queue.hpp"

#include <array>
#include <utility>

namespace tamrin {
namespace {

// Virtual keys of Enter and Tab, pressed and released, not extended.
constexpr std::array<KeyItem, 2> kEnterTap{KeyItem{0x0D, 0, 0}, KeyItem{0x0D, 0, 1}};
constexpr std::array<KeyItem, 2> kTabTap{KeyItem{0x09, 0, 0}, KeyItem{0x09, 0, 1}};

Result<void, SinkError> type_piece(InputSink& sink, const TextPiece& piece) {
  switch (piece.kind) {
    case TextPiece::Kind::Tab:
      return sink.tap(kTabTap);
    case TextPiece::Kind::Enter:
      return sink.tap(kEnterTap);
    case TextPiece::Kind::Text:
      break;
  }
  return sink.type_text(piece.units);
}

}  // namespace

void TextQueue::push(const LinkKey& owner, QueuedText text, std::uint64_t now) {
  if (texts_.empty())
    next_typing_ = now;
  owner_ = owner;
  texts_.push_back(std::move(text));
}

void TextQueue::drop_all() {
  if (owner_ && !texts_.empty()) {
    DroppedTexts dropped{*owner_, {}};
    for (const QueuedText& text : texts_)
      dropped.chunks.push_back(text.chunk);
    dropped_.push_back(std::move(dropped));
  }
  texts_.clear();
  owner_.reset();
}

void TextQueue::forget(const LinkKey& link) {
  if (owner_ != link)
    return;
  texts_.clear();
  owner_.reset();
}

std::vector<DroppedTexts> TextQueue::take_dropped() {
  return std::exchange(dropped_, {});
}

Result<void, SinkError> TextQueue::type_step(InputSink& sink, std::uint64_t now) {
  for (std::size_t typed = 0; typed < kPiecesPerStep && !texts_.empty(); ++typed) {
    QueuedText& text = texts_.front();
    if (text.next < text.pieces.size()) {
      if (auto result = type_piece(sink, text.pieces[text.next]); !result)
        return result;
      ++text.next;
    }
    if (text.next >= text.pieces.size())
      texts_.pop_front();
  }
  next_typing_ = now + kStepInterval;
  if (texts_.empty())
    owner_.reset();
  return {};
}

}  // namespace tamrin
