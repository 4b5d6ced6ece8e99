/*
 * Applies each frame from a link to host state. handle_frame builds a RoutingContext and sends any
 * bytes that are not a front-app frame to the pen sample path. Otherwise it decodes the frame and
 * visits it with a FrameApplier, which checks that the link is tracked, may act and has input
 * enabled, applies rate limits and counts each outcome in the shared counters. The remaining
 * FrameHandling methods build the same context and pass it to the routing functions; suspend and
 * resume switch input_enabled, which the input paths consult.
 */
#include "core/host/frame_handling.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

#include "core/frames/pen_sample.hpp"
#include "core/frames/text_pieces.hpp"
#include "core/host/controller_change.hpp"
#include "core/host/key_routing.hpp"
#include "core/host/pen_routing.hpp"
#include "core/host/scroll_routing.hpp"

namespace tamrin {
namespace {

// Bounds for each side of a display reply.
constexpr double kMinReplySide = 1;
constexpr double kMaxReplySide = 65536;

// Which gates a frame kind must pass besides being tracked.
struct Gates {
  bool may_act = false;
  bool enabled = false;
};

// The display reply for a geometry: the mapped desktop area, scaled by the iPad's scale.
DisplayReply display_reply(const MappingGeometry& geometry, const PenMappingConfig& config,
                           ScreenSize screen) {
  const ScreenRect base = config.own_base ? config.base : screen_rect(screen);
  // Scales a side and clamps it to 1..65536, taking a non-finite result as 1; a base width of
  // 1920, an area fraction of 0.5 and a scale of 2 give 1920.
  const auto side = [&](double length) {
    const double scaled = length * config.scale;
    return static_cast<float>(
        std::isfinite(scaled) ? std::clamp(scaled, kMinReplySide, kMaxReplySide) : kMinReplySide);
  };
  return DisplayReply{geometry.relative, geometry.options, side(base.width * config.area.fw),
                      side(base.height * config.area.fh)};
}

class FrameApplier {
 public:
  FrameApplier(FrameHandling& state, RoutingContext& context, const LinkKey& link,
               std::uint64_t now)
      : state_(state), context_(context), link_(link), now_(now) {}

  void operator()(const AppLaunch& launch) {
    if (!pass({.may_act = true, .enabled = true}))
      return;
    // Only identifiers in app_identifiers pass; a known one is rate limited, logged and counted,
    // and nothing more is done.
    if (!state_.app_identifiers.contains(launch.identifier)) {
      ++counters().refused;
      return;
    }
    if (!limit(state_.limiters.app_launch))
      return;
    context_.notes.log(LogLevel::Info, "app launch requested; not supported on Windows yet");
    ++counters().accepted;
  }

  void operator()(const KeyCommand& command) {
    if (pass({.may_act = true, .enabled = true}))
      route_keys(context_, link_, command, now_);
  }

  void operator()(const EFrame&) {
    if (pass({.may_act = true, .enabled = true}) && limit(state_.limiters.e_frame))
      ++counters().accepted;
  }

  void operator()(const FrontAppRecord& record) {
    if (!pass({}))
      return;
    // The record is stored even when the limit below refuses it; only a record whose tag differs
    // from display_tag is limited.
    state_.records[link_] = record;
    if (record.tag != state_.display_tag && !limit(state_.limiters.front_app_record))
      return;
    ++counters().accepted;
  }

  void operator()(const AwayWatch&) {
    if (!pass({}))
      return;
    state_.away_watch.insert(link_);
    context_.notes.log(LogLevel::Debug, "away watch");
    ++counters().accepted;
  }

  void operator()(const DisplayGeometry& geometry) {
    if (!pass({}))
      return;
    // Stored before the control check, so a link not in control still has its geometry when
    // install_mapping_for is called as it takes control.
    state_.input.geometries[link_] = geometry;
    if (!context_.arbiter.may_act(link_, now_)) {
      // Kept for when this link takes control.
      ++counters().not_controller;
      return;
    }
    install_mapping_for(context_, link_);
    ++counters().accepted;
    // The mapping is installed and the frame counted even when the reply is rate limited.
    if (!state_.limiters.display_reply.allow(now_))
      return;
    const DisplayReply reply = display_reply(
        geometry, mapping_config(geometry, state_.input.pen_rect), context_.mapping.screen());
    // Kept so that a later display watch can be answered with it.
    state_.last_display_reply = reply;
    context_.notes.answer(link_, encode_display_reply(reply));
  }

  void operator()(const DisplayWatch& watch) {
    if (!pass({.may_act = true}))
      return;
    ++counters().accepted;
    if (!watch.on) {
      state_.display_watch.erase(link_);
      return;
    }
    state_.display_watch.insert(link_);
    if (state_.limiters.display_watch.allow(now_))
      context_.notes.answer(link_, encode_reply(state_.last_display_reply));
  }

  void operator()(const QFrame& frame) {
    if (!pass({.may_act = true, .enabled = true}))
      return;
    // Kind 1 has its own limiter; every other kind shares the second one.
    RateLimiter& limiter = frame.kind == 1 ? state_.limiters.q_kind1 : state_.limiters.q_kind2;
    if (limit(limiter))
      ++counters().accepted;
  }

  void operator()(const ScrollStep& step) {
    // Scroll skips pass: the enabled check comes first, and claim_control does the tracked and
    // controller checks and counts their failures.
    if (!state_.input_enabled) {
      count_disabled();
      return;
    }
    if (claim_control(context_, link_, now_))
      route_scroll(context_, link_, step, now_);
  }

  void operator()(const TextFrame& frame) {
    // Once the link is tracked, every text frame is answered, either with Queued or with the code
    // of the check that refused it.
    if (!context_.arbiter.touch(link_, now_)) {
      ++counters().not_tracked;
      return;
    }
    const TextAnswerCode code = queue_text(frame);
    context_.notes.answer(link_, encode_text_answer(code, frame.chunk));
  }

  void pen_sample(ByteView bytes) {
    // Decoding and conversion come before the enabled check, so a malformed sample counts as
    // malformed even while input is disabled.
    const auto sample = decode_pen_sample(bytes);
    if (!sample) {
      ++counters().malformed;
      return;
    }
    // The sample is mapped onto the base rectangle of the mapping currently installed.
    const ScreenRect base = context_.mapping.base_rect();
    const auto converted =
        convert_pen_sample(*sample, PenTargetRect{base.x, base.y, base.width, base.height});
    if (!converted) {
      ++counters().malformed;
      return;
    }
    if (!state_.input_enabled) {
      count_disabled();
      return;
    }
    if (claim_control(context_, link_, now_))
      route_pen(context_, link_, *sample, *converted, now_);
  }

 private:
  FrameCounters& counters() { return state_.input.counters; }

  // Tracked (which keeps the link from idling), then the frame kind's gates; a failure is counted.
  bool pass(Gates gates) {
    if (!context_.arbiter.touch(link_, now_)) {
      ++counters().not_tracked;
      return false;
    }
    if (gates.may_act && !context_.arbiter.may_act(link_, now_)) {
      ++counters().not_controller;
      return false;
    }
    if (gates.enabled && !state_.input_enabled) {
      ++counters().disabled;
      return false;
    }
    return true;
  }

  bool limit(RateLimiter& limiter) {
    if (limiter.allow(now_))
      return true;
    ++counters().limited;
    return false;
  }

  // Input that arrives while the desktop is away is dropped, but still keeps its link alive.
  void count_disabled() {
    if (context_.arbiter.touch(link_, now_))
      ++counters().disabled;
    else
      ++counters().not_tracked;
  }

  TextAnswerCode queue_text(const TextFrame& frame) {
    TextQueue& text = state_.text;
    const InputState& input = state_.input;
    // Checked in the order control, enabled, held input, queue, rate; the first failure picks the
    // answer code.
    if (!context_.arbiter.may_act(link_, now_)) {
      ++counters().not_controller;
      return TextAnswerCode::NotController;
    }
    if (!state_.input_enabled) {
      ++counters().disabled;
      return TextAnswerCode::InputDisabled;
    }
    if (input.keys.any_held() || input.pen.range == PenRange::InContact) {
      ++counters().refused;
      return TextAnswerCode::InputHeld;
    }
    // Busy when another link's text is still queued or the queue is full; an empty queue owned by
    // another link can be taken.
    if ((text.owner() && *text.owner() != link_ && !text.empty()) || text.full()) {
      ++counters().refused;
      return TextAnswerCode::Busy;
    }
    if (!text.allow_text(now_)) {
      ++counters().limited;
      return TextAnswerCode::Limited;
    }
    // The text is split into pieces now, and the queued entry starts at piece 0 and keeps the
    // frame's chunk.
    text.push(link_, QueuedText{split_text_pieces(frame.text, frame.enter_after), 0, frame.chunk},
              now_);
    ++counters().accepted;
    return TextAnswerCode::Queued;
  }

  FrameHandling& state_;
  RoutingContext& context_;
  // A reference to the caller's link; the applier lives only for one handle_frame call.
  const LinkKey& link_;
  std::uint64_t now_;
};

}  // namespace

void FrameHandling::handle_frame(const InputTargets& targets, const LinkKey& link, ByteView bytes,
                                 std::uint64_t now, HostNotes& notes) {
  RoutingContext routing = context(targets, notes);
  FrameApplier applier(*this, routing, link, now);
  // Any bytes that are not a front-app frame are tried as a pen sample, which counts them as
  // malformed if they are not one.
  if (!is_front_app_frame(bytes)) {
    applier.pen_sample(bytes);
    return;
  }
  const auto frame = decode_front_app_frame(bytes);
  if (!frame) {
    ++input.counters.malformed;
    return;
  }
  std::visit(applier, *frame);
}

// Drops every per-link record, watch, geometry and queued text; held input is not released here.
void FrameHandling::forget_link(const LinkKey& link) {
  records.erase(link);
  away_watch.erase(link);
  display_watch.erase(link);
  input.geometries.erase(link);
  text.forget(link);
}

bool FrameHandling::holds_input(const LinkKey& link) const {
  return (input.keys.holder == link && input.keys.any_held()) ||
         (input.pen.owner == link && input.pen.active());
}

bool FrameHandling::any_input_held() const {
  // Pending wheel steps and running momentum count as held input alongside the pen and keys.
  return input.pen.active() || input.keys.any_held() || wheel_pending(input.scroll) ||
         input.scroll.mode == ScrollMode::Momentum;
}

ReleaseResult FrameHandling::lift_pen(const InputTargets& targets, HostNotes& notes) {
  RoutingContext routing = context(targets, notes);
  return tamrin::lift_pen(routing);
}

ReleaseResult FrameHandling::release_keys(const InputTargets& targets, HostNotes& notes) {
  RoutingContext routing = context(targets, notes);
  return tamrin::release_keys(routing);
}

void FrameHandling::flush_wheel(const InputTargets& targets, HostNotes& notes) {
  RoutingContext routing = context(targets, notes);
  tamrin::flush_wheel(routing);
}

void FrameHandling::stop_scroll(const InputTargets& targets, HostNotes& notes) {
  RoutingContext routing = context(targets, notes);
  tamrin::stop_scroll(routing);
}

ReleaseResult FrameHandling::release_all(const InputTargets& targets, HostNotes& notes) {
  RoutingContext routing = context(targets, notes);
  // The scroll stops first; the pen and key releases are merged into one result.
  tamrin::stop_scroll(routing);
  ReleaseResult result = tamrin::lift_pen(routing);
  result.merge(tamrin::release_keys(routing));
  return result;
}

std::uint64_t FrameHandling::momentum_tick(const InputTargets& targets, std::uint64_t now,
                                           HostNotes& notes) {
  RoutingContext routing = context(targets, notes);
  return tamrin::momentum_tick(routing, now);
}

void FrameHandling::suspend() {
  // Queued text is dropped, and resume does not bring it back.
  input_enabled = false;
  text.drop_all();
}

void FrameHandling::resume() {
  input_enabled = true;
}

}  // namespace tamrin
