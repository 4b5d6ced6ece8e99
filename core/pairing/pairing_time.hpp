#pragma once

#include <algorithm>
#include <cstdint>

namespace tamrin {

// Times are host-clock nanoseconds, where 0 means never.
inline constexpr std::uint64_t kSecond = 1'000'000'000;

// A wait as the result records carry it: whole seconds rounded up, at most 255.
inline std::uint8_t whole_seconds_capped(std::uint64_t nanoseconds) {
  const std::uint64_t seconds = nanoseconds / kSecond + (nanoseconds % kSecond != 0 ? 1 : 0);
  return static_cast<std::uint8_t>(std::min<std::uint64_t>(seconds, 255));
}

}  // namespace tamrin
