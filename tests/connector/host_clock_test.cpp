/*
 * Checks the host clock: a reading is the elapsed span plus one second, clamped at the largest
 * 64-bit value, and live readings taken one after another never go down.
 */
#include "connector/host_clock.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace tamrin {
namespace {

TEST(HostClock, ReadingsStartOneSecondInAndSaturate) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::string name;
    std::uint64_t elapsed;
    std::uint64_t reading;
  };
  // Worked example: kMax - 999'999'999 plus one second is kMax + 1, which would wrap around to
  // zero, so the reading stays at kMax instead.
  const std::vector<Case> cases = {
      {"the first reading", 0, 1'000'000'000},
      {"later readings", 5, 1'000'000'005},
      {"the last span that fits", kMax - 1'000'000'000, kMax},
      {"beyond it the reading stays at the top", kMax - 999'999'999, kMax},
      {"the largest span", kMax, kMax},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(host_clock_reading(c.elapsed), c.reading);
  }
}

TEST(HostClock, NeverZeroAndNeverBackwards) {
  // Readings taken back to back may be equal; only a drop fails the test.
  std::uint64_t previous = host_clock_now();
  EXPECT_GE(previous, kHostClockStart);
  for (int i = 0; i < 1000; ++i) {
    const std::uint64_t now = host_clock_now();
    EXPECT_GE(now, previous);
    previous = now;
  }
}

}  // namespace
}  // namespace tamrin
