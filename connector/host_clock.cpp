#include "connector/host_clock.hpp"

#include <chrono>
#include <limits>

namespace tamrin {

std::uint64_t host_clock_reading(std::uint64_t elapsed) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  return elapsed > kMax - kHostClockStart ? kMax : elapsed + kHostClockStart;
}

std::uint64_t host_clock_now() {
  using std::chrono::steady_clock;
  // A function-local static is initialised exactly once, even when threads race to it.
  static const steady_clock::time_point first = steady_clock::now();
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::nanoseconds>(steady_clock::now() - first).count();
  // Never negative on a monotonic clock; clamped anyway rather than wrapped to the far future.
  return host_clock_reading(elapsed > 0 ? static_cast<std::uint64_t>(elapsed) : 0);
}

}  // namespace tamrin
