/*
 * Turns a link's scroll steps into sink wheel steps. route_scroll checks order and gesture, begins
 * a gesture (pointer position, rate limit), adds clamped deltas scaled to pixels, and sends the
 * whole pixels at most once per emission gap. Ending with a fast enough fling starts momentum,
 * which momentum_tick decays and emits and which also tells the ticker how long to sleep.
 * flush_wheel sends pixels still waiting from the gesture; stop_scroll ends gesture or momentum
 * after a last emission.
 */
#include "core/host/scroll_routing.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace tamrin {
namespace {

// The phase of every wheel step after the first of a gesture.
constexpr std::uint8_t kScrollPhaseChange = 2;
// Caps one momentum step, so a late tick moves as if 50 ms had passed.
constexpr std::uint64_t kLongestMomentumStep = 50'000'000;
constexpr std::uint64_t kShortestTickerSleep = 1'000'000;
constexpr std::uint64_t kLongestTickerSleep = 20'000'000;

// Truncates toward zero and caps, e.g. 2.7 gives 2, -2.7 gives -2, and 5000 with a limit of 2000
// gives 2000, leaving 3000 for later steps.
double whole_part(double value, double limit) {
  return std::clamp(std::trunc(value), -limit, limit);
}

// Sends the accumulator's whole pixels as one wheel step and keeps the fractions. Pixels of a
// failed step are dropped rather than sent late in a burst. Answers false on a sink failure.
bool emit(RoutingContext& context) {
  ScrollState& scroll = context.input.scroll;
  const double x = whole_part(scroll.accumulated_x, scroll.settings.max_emission);
  const double y = whole_part(scroll.accumulated_y, scroll.settings.max_emission);
  // With no whole pixel the sink is not called and the gesture's first step is still to come.
  if (x == 0 && y == 0)
    return true;
  // Subtracted before sending, so a failed step loses its pixels.
  scroll.accumulated_x -= x;
  scroll.accumulated_y -= y;
  // The first step of a gesture tells the sink to drop the previous gesture's remainders.
  const std::uint8_t phase = scroll.first_emission ? kScrollPhaseBegin : kScrollPhaseChange;
  const auto result =
      context.sink.scroll(phase, static_cast<std::int32_t>(y), static_cast<std::int32_t>(x));
  if (!result) {
    ++context.input.counters.sink_errors;
    context.notes.log(LogLevel::Warning, "scroll input failed: " + display_text(result.error()));
    return false;
  }
  // Cleared only on success, so after a failure the next step still carries the begin phase.
  scroll.first_emission = false;
  return true;
}

void begin_gesture(RoutingContext& context, const LinkKey& link, const ScrollStep& step,
                   std::uint64_t now) {
  ScrollState& scroll = context.input.scroll;
  scroll.mode = ScrollMode::Gesture;
  scroll.gesture = step.gesture;
  scroll.last_sequence = step.sequence;
  // The link's display geometry sets the scale, or else the screen, e.g. a delta of 0.1 on a 2000
  // pixel width is 200 pixels.
  const auto geometry = context.input.geometries.find(link);
  if (geometry != context.input.geometries.end()) {
    scroll.scale_x = geometry->second.width;
    scroll.scale_y = geometry->second.height;
  } else {
    const ScreenSize screen = context.mapping.screen();
    scroll.scale_x = screen.width;
    scroll.scale_y = screen.height;
  }
  scroll.accumulated_x = 0;
  scroll.accumulated_y = 0;
  scroll.velocity_x = 0;
  scroll.velocity_y = 0;
  // The first wheel step of a gesture waits a full emission gap.
  scroll.last_emission = now;
  scroll.first_emission = true;
}

void end_gesture(RoutingContext& context, const ScrollStep& step, std::uint64_t now) {
  ScrollState& scroll = context.input.scroll;
  const ScrollSettings& settings = scroll.settings;
  // Whole pixels go out; fractions stay until the next gesture resets them.
  emit(context);
  scroll.mode = ScrollMode::Idle;
  if (step.phase != ScrollPhase::Fling)
    return;
  const double limit = settings.velocity_clamp;
  // e.g. velocity 20 clamps to 16, and with scale 1000 gives 16000 pixels per second.
  const double vx =
      std::clamp<double>(step.velocity_x, -limit, limit) * settings.direction * scroll.scale_x;
  const double vy =
      std::clamp<double>(step.velocity_y, -limit, limit) * settings.direction * scroll.scale_y;
  if (std::hypot(vx, vy) < settings.min_fling_speed)
    return;
  scroll.mode = ScrollMode::Momentum;
  scroll.velocity_x = vx;
  scroll.velocity_y = vy;
  scroll.momentum_start = now;
  scroll.last_emission = now;
}

}  // namespace

void route_scroll(RoutingContext& context, const LinkKey& link, const ScrollStep& step,
                  std::uint64_t now) {
  ScrollState& scroll = context.input.scroll;
  const ScrollSettings& settings = scroll.settings;
  FrameCounters& counters = context.input.counters;
  // Only steps of the same gesture are checked for order; an empty gesture never matches.
  if (scroll.gesture == step.gesture && step.sequence <= scroll.last_sequence) {
    ++counters.refused;
    return;
  }

  if (step.phase == ScrollPhase::Begin) {
    // A begin needs a pointer position; the rate limiter is asked only after that.
    if (!context.sink.scroll_position(context.input.pen.in_range_frame())) {
      ++counters.refused;
      return;
    }
    if (!scroll.begin_limiter.allow(now)) {
      ++counters.limited;
      return;
    }
    // Whatever runs ends with its whole pixels sent before the new gesture resets the state.
    stop_scroll(context);
    begin_gesture(context, link, step, now);
  } else {
    // Steps of another gesture, or any step during momentum or idle, are refused.
    if (scroll.mode != ScrollMode::Gesture || scroll.gesture != step.gesture) {
      ++counters.refused;
      return;
    }
    scroll.last_sequence = step.sequence;
    if (step.phase == ScrollPhase::Change) {
      const double limit = settings.delta_clamp;
      scroll.accumulated_x +=
          std::clamp<double>(step.delta_x, -limit, limit) * scroll.scale_x * settings.direction;
      scroll.accumulated_y +=
          std::clamp<double>(step.delta_y, -limit, limit) * scroll.scale_y * settings.direction;
      // Throttled pixels keep adding up until the next emission, the end of the gesture or the
      // wheel flush.
      if (now >= scroll.last_emission + settings.min_emission_gap && wheel_pending(scroll)) {
        emit(context);
        // Moved on even when the step failed.
        scroll.last_emission = now;
      }
    } else {
      end_gesture(context, step, now);
    }
  }

  // Read by the wheel flush.
  scroll.last_step = now;
  context.arbiter.note_input(link, now);
  ++counters.accepted;
  context.notes.log(LogLevel::Debug, "scroll step");
}

bool wheel_pending(const ScrollState& scroll) {
  // Momentum emits from its own tick, not through this check.
  return scroll.mode == ScrollMode::Gesture &&
         (std::trunc(scroll.accumulated_x) != 0 || std::trunc(scroll.accumulated_y) != 0);
}

void flush_wheel(RoutingContext& context) {
  if (wheel_pending(context.input.scroll))
    emit(context);
}

void stop_scroll(RoutingContext& context) {
  ScrollState& scroll = context.input.scroll;
  if (!scroll.running())
    return;
  // Fractions remain after the stop.
  emit(context);
  scroll.mode = ScrollMode::Idle;
  scroll.velocity_x = 0;
  scroll.velocity_y = 0;
}

std::uint64_t momentum_tick(RoutingContext& context, std::uint64_t now) {
  ScrollState& scroll = context.input.scroll;
  const ScrollSettings& settings = scroll.settings;
  // Runs only once a tick is due.
  if (scroll.mode == ScrollMode::Momentum && scroll.last_emission + settings.momentum_tick <= now) {
    const std::uint64_t elapsed =
        now > scroll.last_emission ? std::min(now - scroll.last_emission, kLongestMomentumStep) : 0;
    const double dt = static_cast<double>(elapsed) / 1e9;
    // With base 0.135 one tick of 1/120 s keeps about 98.3% of the speed, and one second keeps
    // 13.5%.
    const double decay = std::pow(settings.decay_base, dt);
    scroll.velocity_x *= decay;
    scroll.velocity_y *= decay;
    scroll.accumulated_x += dt * scroll.velocity_x;
    scroll.accumulated_y += dt * scroll.velocity_y;
    const bool slow =
        std::hypot(scroll.velocity_x, scroll.velocity_y) < settings.min_momentum_speed;
    const bool old = now >= scroll.momentum_start + settings.max_momentum;
    // The emission is tried only when momentum is neither slow nor too old; a failed emission also
    // ends momentum.
    if (slow || old || !emit(context)) {
      scroll.mode = ScrollMode::Idle;
      scroll.velocity_x = 0;
      scroll.velocity_y = 0;
    } else {
      scroll.last_emission = std::max(now, scroll.last_emission);
    }
  }
  // Idle, the ticker sleeps the longest.
  if (scroll.mode != ScrollMode::Momentum)
    return kLongestTickerSleep;
  const std::uint64_t due = scroll.last_emission + settings.momentum_tick;
  const std::uint64_t wait = due > now ? due - now : 0;
  // e.g. due in 3 ms gives 3 ms, while an overdue tick gives the 1 ms minimum.
  return std::clamp(wait, kShortestTickerSleep, kLongestTickerSleep);
}

}  // namespace tamrin
