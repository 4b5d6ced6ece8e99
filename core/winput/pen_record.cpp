#include "core/winput/pen_record.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/winput/saturate.hpp"

namespace tamrin {
namespace {

// Half the pen's range.
constexpr double kClickPressure = 0.5;

double finite_or(double value, double fallback) {
  return std::isfinite(value) ? value : fallback;
}

// Position, tilt and rotation, the parts every record takes from a frame.
PenRecord placed(const PenFrame& at) {
  PenRecord record;
  record.x = pen_position(at.x);
  record.y = pen_position(at.y);
  record.rotation = pen_rotation(at.rotation);
  const PenTilt tilt = pen_tilt(at.tilt_x, at.tilt_y);
  record.tilt_x = tilt.x;
  record.tilt_y = tilt.y;
  return record;
}

PenRecord with_flags(PenRecord record, std::uint32_t pointer_flags, std::uint32_t change,
                     std::uint32_t pen_flags) {
  record.pointer_flags = pointer_flags;
  record.button_change_type = change;
  record.pen_flags = pen_flags;
  return record;
}

}  // namespace

std::int32_t pen_position(double pixels) {
  if (!std::isfinite(pixels))
    return 0;
  return saturate_to_int32(std::round(pixels));
}

std::uint32_t pen_pressure(double pressure) {
  if (!std::isfinite(pressure))
    return 1;
  const double scaled = std::round(std::clamp(pressure, 0.0, 1.0) * 1024.0);
  return std::clamp(static_cast<std::uint32_t>(scaled), 1u, 1024u);
}

std::uint32_t pen_rotation(double degrees) {
  if (!std::isfinite(degrees))
    return 0;
  double folded = std::fmod(degrees, 360.0);
  if (folded < 0)
    folded += 360.0;
  // Rounding can reach 360 (359.5, or a tiny negative value lifted by 360).
  return static_cast<std::uint32_t>(std::round(folded)) % 360;
}

PenTilt pen_tilt(double tilt_x, double tilt_y) {
  const double cx = std::clamp(finite_or(tilt_x, 0), -1.0, 1.0);
  const double cy = std::clamp(finite_or(tilt_y, 0), -1.0, 1.0);
  const double lean = std::min(std::sqrt(cx * cx + cy * cy), 1.0);
  if (lean == 0)
    return {};
  constexpr double kGreatestLean = 1.0471975511965976;  // 60 degrees
  constexpr double kDegreesPerRadian = 57.29577951308232;
  const double k = std::tan(lean * kGreatestLean);
  const auto angle = [&](double component) {
    const std::int32_t degrees =
        saturate_to_int32(std::round(std::atan(k * component / lean) * kDegreesPerRadian));
    return std::clamp(degrees, -90, 90);
  };
  return {angle(cx), angle(cy)};
}

PenRecord pen_record(const PenFrame& frame, bool eraser) {
  PenRecord record = placed(frame);
  // The inverted bit names the end in range from entering to leaving; in contact the eraser end
  // reports both bits, as a hardware pen's eraser does.
  const std::uint32_t away = eraser ? kPenFlagInverted : 0;
  const std::uint32_t touching = eraser ? kPenFlagInverted | kPenFlagEraser : 0;
  switch (frame.step) {
    case PenStep::Enter:
    case PenStep::Hover:
      return with_flags(record, kPointerFlagUpdate | kPointerFlagInRange, kPointerChangeNone, away);
    case PenStep::Down:
      record.pressure = pen_pressure(frame.pressure);
      return with_flags(
          record,
          kPointerFlagDown | kPointerFlagInRange | kPointerFlagInContact | kPointerFlagFirstButton,
          kPointerChangeFirstButtonDown, touching);
    case PenStep::Drag:
      record.pressure = pen_pressure(frame.pressure);
      return with_flags(record,
                        kPointerFlagUpdate | kPointerFlagInRange | kPointerFlagInContact |
                            kPointerFlagFirstButton,
                        kPointerChangeNone, touching);
    case PenStep::Up:
      return with_flags(record, kPointerFlagUp | kPointerFlagInRange, kPointerChangeFirstButtonUp,
                        away);
    case PenStep::Leave:
      return with_flags(record, kPointerFlagUpdate, kPointerChangeNone, away);
  }
  // A step value outside the enumeration: out of range, which presses nothing.
  return with_flags(record, kPointerFlagUpdate, kPointerChangeNone, 0);
}

PenRecord secondary_click_record(bool down, const PenFrame& at, bool hovering, bool eraser) {
  const std::uint32_t pen_flags = kPenFlagBarrel | (hovering && eraser ? kPenFlagInverted : 0);
  if (down) {
    // A press is a contact, so it carries pressure: that of a firm tap, since the pen it stands
    // for is not touching.
    PenRecord record = placed(at);
    record.pressure = pen_pressure(kClickPressure);
    return with_flags(
        record,
        kPointerFlagDown | kPointerFlagInRange | kPointerFlagInContact | kPointerFlagSecondButton,
        kPointerChangeSecondButtonDown, pen_flags);
  }
  // Back to hovering where the pen hovered; otherwise the pointer ends with the click, or Windows
  // would keep a hovering pen there that nothing takes away.
  const std::uint32_t pointer_flags =
      hovering ? kPointerFlagUp | kPointerFlagInRange : kPointerFlagUp;
  return with_flags(placed(at), pointer_flags, kPointerChangeSecondButtonUp, pen_flags);
}

LiftRecords lift_records(const PenFrame& last, bool in_range, bool in_contact, bool eraser) {
  LiftRecords lift;
  const PenRecord at = placed(last);
  if (in_contact) {
    lift.records[lift.count++] =
        with_flags(at, kPointerFlagUp | kPointerFlagInRange, kPointerChangeFirstButtonUp,
                   eraser ? kPenFlagInverted : 0);
  }
  if (in_contact || in_range) {
    lift.records[lift.count++] =
        with_flags(at, kPointerFlagUpdate, kPointerChangeNone, eraser ? kPenFlagInverted : 0);
  }
  return lift;
}

}  // namespace tamrin
