#pragma once

#include <cstdint>

namespace tamrin {

// Readings start one second in, so that 0 always lies before any real reading and can stand for
// "never".
inline constexpr std::uint64_t kHostClockStart = 1'000'000'000;

// Nanoseconds of the monotonic clock since the first reading in the process, plus one second,
// saturating at the largest value. Safe to call from any thread.
std::uint64_t host_clock_now();

// The reading for `elapsed` nanoseconds since the first reading.
std::uint64_t host_clock_reading(std::uint64_t elapsed);

}  // namespace tamrin
