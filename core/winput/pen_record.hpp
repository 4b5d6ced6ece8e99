#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/input/input_sink.hpp"

namespace tamrin {

// Pointer flags of the synthetic pen's records (POINTER_FLAG_*).
inline constexpr std::uint32_t kPointerFlagInRange = 0x00000002;
inline constexpr std::uint32_t kPointerFlagInContact = 0x00000004;
inline constexpr std::uint32_t kPointerFlagFirstButton = 0x00000010;
inline constexpr std::uint32_t kPointerFlagSecondButton = 0x00000020;
inline constexpr std::uint32_t kPointerFlagDown = 0x00010000;
inline constexpr std::uint32_t kPointerFlagUpdate = 0x00020000;
inline constexpr std::uint32_t kPointerFlagUp = 0x00040000;

// Button change types (POINTER_BUTTON_CHANGE_TYPE).
inline constexpr std::uint32_t kPointerChangeNone = 0;
inline constexpr std::uint32_t kPointerChangeFirstButtonDown = 1;
inline constexpr std::uint32_t kPointerChangeFirstButtonUp = 2;
inline constexpr std::uint32_t kPointerChangeSecondButtonDown = 3;
inline constexpr std::uint32_t kPointerChangeSecondButtonUp = 4;

// Pen flags (PEN_FLAG_*) and the one pen mask every record carries: pressure, rotation and both
// tilts are always valid.
inline constexpr std::uint32_t kPenFlagBarrel = 0x1;
inline constexpr std::uint32_t kPenFlagInverted = 0x2;
inline constexpr std::uint32_t kPenFlagEraser = 0x4;
inline constexpr std::uint32_t kPenMaskAll = 0xF;

// The fields of one synthetic pen record that the sink chooses; the platform layer copies them
// into POINTER_TYPE_INFO and fills the rest with fixed values.
struct PenRecord {
  std::uint32_t pointer_flags = 0;
  std::uint32_t button_change_type = kPointerChangeNone;
  std::uint32_t pen_flags = 0;
  std::uint32_t pen_mask = kPenMaskAll;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t pressure = 0;
  std::uint32_t rotation = 0;
  std::int32_t tilt_x = 0;
  std::int32_t tilt_y = 0;

  friend bool operator==(const PenRecord&, const PenRecord&) = default;
};

// Conversions of the frame's values into the record's units. Rounding is half away from zero;
// values that are not finite take the stated fallback.
// A screen coordinate, saturated into the signed 32-bit range; not finite gives 0.
std::int32_t pen_position(double pixels);
// 1..1024 for a contact (0 maps to 1 so that a touch never reads as no pressure); not finite
// gives 1.
std::uint32_t pen_pressure(double pressure);
// Degrees folded into 0..359; not finite gives 0.
std::uint32_t pen_rotation(double degrees);

struct PenTilt {
  std::int32_t x = 0;
  std::int32_t y = 0;

  friend bool operator==(const PenTilt&, const PenTilt&) = default;
};

// The tilt vector (length 0 upright, 1 the greatest lean of 60 degrees) as the two tilt angles.
PenTilt pen_tilt(double tilt_x, double tilt_y);

// The record for one step. `eraser` is the end in use: the frame's own at Enter, otherwise the
// one the sink fixed at the last Enter.
PenRecord pen_record(const PenFrame& frame, bool eraser);

// The barrel-button press or release at a position, the press with half pressure; the frame's
// pressure and step are ignored. `hovering`: the pen is in range, and the release returns it to
// hovering; otherwise the release ends the pointer. `eraser`: the end in range is the eraser.
PenRecord secondary_click_record(bool down, const PenFrame& at, bool hovering, bool eraser);

// What lifting the pen sends from what the sink remembers: an up while in contact, then a leave
// while in range or contact, both at `last` with no pressure. Both keep the inverted bit of an
// eraser end, which names the end from entering range to leaving it.
struct LiftRecords {
  std::array<PenRecord, 2> records{};
  std::size_t count = 0;
};
LiftRecords lift_records(const PenFrame& last, bool in_range, bool in_contact, bool eraser);

}  // namespace tamrin
