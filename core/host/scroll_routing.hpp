#pragma once

#include <cstdint>

#include "core/frames/front_app_frame.hpp"
#include "core/host/input_state.hpp"
#include "core/host/routing_context.hpp"
#include "core/receiver/link_key.hpp"

namespace tamrin {

// A scroll step from `link`, the controller, while input is enabled (the caller has claimed
// control first, see controller_change.hpp): begins, feeds or ends the gesture. Deltas become
// pixels through the axis scale fixed at the gesture's begin; whole pixels go to the sink at most
// every 4 ms, and a fast enough fling starts momentum.
void route_scroll(RoutingContext& context, const LinkKey& link, const ScrollStep& step,
                  std::uint64_t now);

// Whether a gesture holds whole pixels that were not emitted yet.
bool wheel_pending(const ScrollState& scroll);

// The tick's wheel flush: emits the whole pixels a silent gesture left behind.
void flush_wheel(RoutingContext& context);

// Ends a gesture or momentum, emitting the whole pixels it had accumulated.
void stop_scroll(RoutingContext& context);

// One pass of the momentum ticker at `now`: decays the velocity, emits the whole pixels it
// covered, and ends the momentum when it is slow or old. Returns how long the ticker should
// sleep before its next pass, in nanoseconds.
std::uint64_t momentum_tick(RoutingContext& context, std::uint64_t now);

}  // namespace tamrin
