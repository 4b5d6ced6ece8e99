#include "core/input/screen_geometry.hpp"

#include <algorithm>
#include <cmath>

namespace tamrin {

ScreenRect screen_rect(ScreenSize size) {
  return {0, 0, static_cast<double>(size.width), static_cast<double>(size.height)};
}

double clamp_into(double value, double origin, double size) {
  if (std::isnan(value)) {
    return value;
  }
  // Written as max then min so that a degenerate size still yields the origin.
  return std::min(std::max(value, origin), origin + std::max(size - 1, 0.0));
}

ScreenPoint clamp_into(ScreenPoint point, const ScreenRect& rect) {
  return {clamp_into(point.x, rect.x, rect.width), clamp_into(point.y, rect.y, rect.height)};
}

std::int32_t normalised_position(double value, double origin, double size) {
  const double fraction = (value - origin) / size;
  if (!std::isfinite(fraction)) {
    return 0;
  }
  return static_cast<std::int32_t>(std::lround(std::clamp(fraction, 0.0, 1.0) * 32767.0));
}

}  // namespace tamrin
