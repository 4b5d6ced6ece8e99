#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "core/bytes.hpp"
#include "core/frames/front_app_frame.hpp"
#include "core/host/host_notes.hpp"
#include "core/host/input_state.hpp"
#include "core/host/routing_context.hpp"
#include "core/host/text_queue.hpp"
#include "core/input/input_sink.hpp"
#include "core/mapping/pen_mapping.hpp"
#include "core/receiver/arbiter.hpp"
#include "core/receiver/link_key.hpp"
#include "core/receiver/rate_limiter.hpp"

namespace tamrin {

// The host's parts that frame handling acts on, lent for one call under the host lock.
struct InputTargets {
  Arbiter& arbiter;
  InputSink& sink;
  PenMapping& mapping;
};

// One limiter per limited frame kind; the key, gesture-begin and text limiters sit with their
// routing.
struct FrameLimiters {
  RateLimiter app_launch{RateLimit{500'000'000, 60'000'000'000, 10}};
  RateLimiter front_app_record{RateLimit{2'000'000'000, 60'000'000'000, 10}};
  RateLimiter display_reply{RateLimit{250'000'000, 60'000'000'000, 60}};
  RateLimiter e_frame{RateLimit{150'000'000, 60'000'000'000, 60}};
  RateLimiter q_kind1{RateLimit{1'000'000'000, 60'000'000'000, 10}};
  RateLimiter q_kind2{RateLimit{0, 10'000'000'000, 120}};
  RateLimiter display_watch{RateLimit{250'000'000, 60'000'000'000, 30}};
};

// The per-host frame state and the handling of everything an admitted iPad sends besides the
// session's own records: front-app frames and pen samples. The host embeds one and calls it
// under its lock; what must happen after the lock is let go (answers to send, log lines) is
// collected in HostNotes.
struct FrameHandling {
  // Decodes, gates, applies and answers one frame or pen sample from `link`. Every outcome is
  // counted in input.counters.
  void handle_frame(const InputTargets& targets, const LinkKey& link, ByteView bytes,
                    std::uint64_t now, HostNotes& notes);

  // Drops the link's records, watch memberships and geometry; its queued texts go without
  // answers. Releasing what it held is the host's call (holds_input).
  void forget_link(const LinkKey& link);
  // Whether the link holds keys or has the pen in range.
  bool holds_input(const LinkKey& link) const;
  // Pen in range or in contact, keys held, whole wheel pixels waiting, or a scroll running.
  bool any_input_held() const;

  // Release operations of the host: each releases one kind of held input.
  ReleaseResult lift_pen(const InputTargets& targets, HostNotes& notes);
  ReleaseResult release_keys(const InputTargets& targets, HostNotes& notes);
  void flush_wheel(const InputTargets& targets, HostNotes& notes);
  void stop_scroll(const InputTargets& targets, HostNotes& notes);
  // Scroll stopped, pen lifted, keys released.
  ReleaseResult release_all(const InputTargets& targets, HostNotes& notes);

  // One pass of the momentum-scroll ticker; returns the nanoseconds to sleep.
  std::uint64_t momentum_tick(const InputTargets& targets, std::uint64_t now, HostNotes& notes);

  // The desktop went away: input off, queued texts dropped (their chunks wait in
  // text.take_dropped() for code 7 answers).
  void suspend();
  // The desktop is back: input on.
  void resume();

  bool input_enabled = true;
  InputState input;
  TextQueue text;
  std::unordered_map<LinkKey, FrontAppRecord> records;
  std::unordered_set<LinkKey> away_watch;
  std::unordered_set<LinkKey> display_watch;
  std::optional<DisplayReply> last_display_reply;
  // Compared with each front-app record's tag; a record under another tag is rate limited.
  std::uint32_t display_tag = 0;
  // App identifiers whose launch the host would accept; none on Windows yet.
  std::unordered_set<std::string> app_identifiers;
  FrameLimiters limiters;

 private:
  RoutingContext context(const InputTargets& targets, HostNotes& notes) {
    return {targets.arbiter, targets.sink, targets.mapping, input, notes};
  }
};

}  // namespace tamrin
