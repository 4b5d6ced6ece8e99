#pragma once

#include <cstdint>

namespace tamrin {

// Screen positions are physical pixels of the primary monitor, origin at its top-left corner.
struct ScreenPoint {
  double x = 0;
  double y = 0;

  friend bool operator==(const ScreenPoint&, const ScreenPoint&) = default;
};

struct ScreenSize {
  std::int32_t width = 0;
  std::int32_t height = 0;

  friend bool operator==(const ScreenSize&, const ScreenSize&) = default;
};

struct ScreenRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

// The rectangle of a whole screen: origin (0, 0) and its size.
ScreenRect screen_rect(ScreenSize size);

// Clamps one coordinate into [origin, origin + max(size - 1, 0)], so that the result is always a
// pixel inside the rectangle. A NaN stays NaN; callers decide what replaces it.
double clamp_into(double value, double origin, double size);
ScreenPoint clamp_into(ScreenPoint point, const ScreenRect& rect);

// round(clamp((value - origin) / size, 0, 1) * 32767), and 0 when the quotient is not finite.
std::int32_t normalised_position(double value, double origin, double size);

}  // namespace tamrin
