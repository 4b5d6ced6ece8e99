#include "connector/host_clock.hpp"

#include <limits>

namespace tamrin {

std::uint64_t host_clock_reading(std::chrono::nanoseconds elapsed) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t ns = elapsed.count() > 0 ? static_cast<std::uint64_t>(elapsed.count()) : 0;
  return ns > kMax - kHostClockStart ? kMax : ns + kHostClockStart;
}

std::uint64_t host_clock_now() {
  // A function-local static is initialised exactly once, even when threads race to it.
  static const std::chrono::steady_clock::time_point first = std::chrono::steady_clock::now();
  return host_clock_reading(std::chrono::steady_clock::now() - first);
}

}  // namespace tamrin
