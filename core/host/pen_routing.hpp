#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/frames/pen_sample.hpp"
#include "core/host/input_state.hpp"
#include "core/host/routing_context.hpp"
#include "core/input/input_sink.hpp"
#include "core/receiver/link_key.hpp"

namespace tamrin {

// The steps one sample yields: at most Leave, Enter and one more.
struct PenSteps {
  std::array<PenStep, 3> steps{};
  std::size_t count = 0;
  // Whether the eraser flag of the sample is to be recorded before the steps run.
  bool record_eraser = false;

  void push(PenStep step) { steps[count++] = step; }
  std::span<const PenStep> view() const { return {steps.data(), count}; }
};

// The transition table: which steps a sample yields from the pen's range, recorded eraser flag
// and current stroke. The other end of the pen can only come into use out of range, so an
// eraser change while hovering leaves range first; in contact it waits for the lift.
PenSteps plan_pen_steps(PenRange range, bool recorded_eraser, std::uint8_t stroke,
                        const PenSample& sample);

// The range the pen is in after a step went through.
PenRange range_after(PenStep step);

// A decoded, converted pen sample from `link`, the controller, while input is enabled (the caller
// has claimed control first, see controller_change.hpp): drops samples that are not newer than
// the last one, maps the sample onto the screen and hands the sink one frame per step. A failing
// step ends the sample and lifts the pen.
void route_pen(RoutingContext& context, const LinkKey& link, const PenSample& sample,
               const ConvertedPenSample& converted, std::uint64_t now);

// Lifts the pen if it is in range or in contact. The pen state goes out of range only when the
// sink let go; otherwise the next tick tries again.
ReleaseResult lift_pen(RoutingContext& context);

}  // namespace tamrin
