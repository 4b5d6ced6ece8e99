#pragma once

#include <cstddef>
#include <cstdint>

#include "core/host/input_state.hpp"
#include "core/receiver/arbiter.hpp"

namespace tamrin {

// The host's fixed settings; both modes use the defaults. Durations are nanoseconds.
struct HostConfig {
  // Held input with no new event for longer than this is released by the tick.
  std::uint64_t input_timeout = 350'000'000;
  // How often the host tick runs.
  std::uint64_t tick_interval = 100'000'000;
  // Allow requests waiting for the user's answer; a newer one pushes the oldest out.
  std::size_t max_pending_allows = 4;
  ArbiterSettings arbiter;
  // Includes the wheel flush delay (250 ms) that the tick applies.
  ScrollSettings scroll;
};

}  // namespace tamrin
