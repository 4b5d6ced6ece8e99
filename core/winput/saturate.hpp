#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace tamrin {

// `value` truncated toward zero into the signed 32-bit range of Windows' input records, so that
// no value from the iPad can overflow one; NaN gives 0.
inline std::int32_t saturate_to_int32(double value) {
  if (std::isnan(value))
    return 0;
  constexpr double kLow = std::numeric_limits<std::int32_t>::min();
  constexpr double kHigh = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::clamp(std::trunc(value), kLow, kHigh));
}

}  // namespace tamrin
