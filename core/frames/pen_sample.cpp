/*
 * Decodes the 36-byte pen sample and maps it onto a desktop rectangle. decode_pen_sample reads the
 * fixed layout and rejects a bad magic, an unknown phase, non-finite values and values outside
 * their ranges. convert_pen_sample then turns the unit position into clamped desktop pixels and a
 * 0 to 32767 scale, sets the pressure by phase and clamps the tilt. Both report the first failing
 * check as a PenSampleError, and debug_text gives its short debug form.
 */
#include "core/frames/pen_sample.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "core/wire/wire_reader.hpp"

namespace tamrin {
namespace {

struct NamedValue {
  std::string_view name;
  float value;
};

// Maps a pixel position onto 0..32767 across the rectangle; a zero size gives a non-finite
// quotient and so returns 0. With origin 100, size 200 and position 200, the quotient is 0.5 and
// 16383.5 rounds to 16384.
std::int32_t normalise(double position, double origin, double size) {
  const double quotient = (position - origin) / size;
  if (!std::isfinite(quotient))
    return 0;
  return static_cast<std::int32_t>(std::round(std::clamp(quotient, 0.0, 1.0) * kNormalisedMax));
}

double clamp_into(double position, double origin, double size) {
  // The last pixel inside is origin + size − 1, so with origin 100 and width 1920 a position of
  // 2020 becomes 2019; a size under 1 leaves only the origin.
  const double last = origin + std::max(size - 1.0, 0.0);
  if (position < origin)
    position = origin;
  if (position > last)
    position = last;
  return position;
}

}  // namespace

std::string debug_text(const PenSampleError& error) {
  using Kind = PenSampleError::Kind;
  switch (error.kind) {
    case Kind::WrongSize:
      return fmt::format("WrongSize({})", error.value);
    case Kind::BadMagic:
      return "BadMagic";
    case Kind::UnknownPhase:
      return fmt::format("UnknownPhase({})", error.value);
    case Kind::NotFinite:
      return fmt::format("NotFinite(\"{}\")", error.field);
    case Kind::OutOfRange:
      return fmt::format("OutOfRange(\"{}\")", error.field);
  }
  return "BadMagic";
}

Result<PenSample, PenSampleError> decode_pen_sample(ByteView bytes) {
  if (bytes.size() != kPenSampleSize)
    return Err{PenSampleError::wrong_size(bytes.size())};
  // The length is exact, so no read below can run short.
  WireReader reader{bytes};
  if (*reader.read_u32() != kPenSampleMagic)
    return Err{PenSampleError::bad_magic()};

  PenSample sample;
  // Field order after the magic: sample number, phase, stroke, flags, a reserved byte, then six
  // 32-bit floats, so 4 + 4 + 4 + 24 = 36 bytes.
  sample.sample_number = *reader.read_u32();
  const std::uint8_t phase = *reader.read_u8();
  if (phase > static_cast<std::uint8_t>(PenPhase::Leave))
    return Err{PenSampleError::unknown_phase(phase)};
  sample.phase = static_cast<PenPhase>(phase);
  sample.stroke = *reader.read_u8();
  // Only the low bit of the flags byte is read.
  sample.eraser = (*reader.read_u8() & 0x01) != 0;
  (void)*reader.read_u8();  // reserved
  sample.x = *reader.read_f32();
  sample.y = *reader.read_f32();
  sample.pressure = *reader.read_f32();
  sample.tilt_x = *reader.read_f32();
  sample.tilt_y = *reader.read_f32();
  sample.rotation = *reader.read_f32();

  // Finiteness is checked for all six fields before any range, so a NaN rotation is reported ahead
  // of an out-of-range x.
  const NamedValue fields[] = {
      {"x", sample.x},          {"y", sample.y},          {"pressure", sample.pressure},
      {"tiltX", sample.tilt_x}, {"tiltY", sample.tilt_y}, {"rotation", sample.rotation},
  };
  for (const auto& field : fields) {
    if (!std::isfinite(field.value))
      return Err{PenSampleError::not_finite(field.name)};
  }
  const NamedValue unit_fields[] = {
      {"x", sample.x}, {"y", sample.y}, {"pressure", sample.pressure}};
  for (const auto& field : unit_fields) {
    if (field.value < 0.0f || field.value > 1.0f)
      return Err{PenSampleError::out_of_range(field.name)};
  }
  const NamedValue tilt_fields[] = {{"tiltX", sample.tilt_x}, {"tiltY", sample.tilt_y}};
  for (const auto& field : tilt_fields) {
    if (std::fabs(field.value) > 1.0f)
      return Err{PenSampleError::out_of_range(field.name)};
  }
  return sample;
}

Result<ConvertedPenSample, PenSampleError> convert_pen_sample(const PenSample& sample,
                                                              const PenTargetRect& target) {
  const double x = sample.x;
  const double y = sample.y;
  // Checked again because a PenSample can reach here without going through decode_pen_sample.
  if (!std::isfinite(x) || !std::isfinite(y) || x < 0.0 || x > 1.0 || y < 0.0 || y > 1.0)
    return Err{PenSampleError::out_of_range("position")};

  // In contact, the pressure is raised to at least 0.02, so 0.005 becomes 0.02; in any other phase
  // it is 0.
  const double pressure =
      sample.phase == PenPhase::Contact
          ? std::max(static_cast<double>(sample.pressure), kContactPressureFloor)
          : 0.0;

  const double absolute_x = target.x + x * target.width;
  const double absolute_y = target.y + y * target.height;

  ConvertedPenSample converted;
  converted.normalised_x = normalise(absolute_x, target.x, target.width);
  converted.normalised_y = normalise(absolute_y, target.y, target.height);

  const double tilt_x = sample.tilt_x;
  const double tilt_y = sample.tilt_y;
  if (!std::isfinite(tilt_x))
    return Err{PenSampleError::not_finite("tiltX")};
  if (!std::isfinite(tilt_y))
    return Err{PenSampleError::not_finite("tiltY")};

  converted.x = clamp_into(absolute_x, target.x, target.width);
  converted.y = clamp_into(absolute_y, target.y, target.height);
  // A non-finite target rectangle shows up here, since the sample values are already finite.
  if (!std::isfinite(converted.x))
    return Err{PenSampleError::not_finite("location.x")};
  if (!std::isfinite(converted.y))
    return Err{PenSampleError::not_finite("location.y")};

  if (!std::isfinite(pressure))
    return Err{PenSampleError::not_finite("pressure")};
  if (pressure > 1.0)
    return Err{PenSampleError::out_of_range("pressure")};
  const double rotation = sample.rotation;
  if (!std::isfinite(rotation))
    return Err{PenSampleError::not_finite("rotation")};

  converted.pressure = pressure;
  converted.tilt_x = std::clamp(tilt_x, -1.0, 1.0);
  converted.tilt_y = std::clamp(tilt_y, -1.0, 1.0);
  converted.rotation = rotation;
  return converted;
}

}  // namespace tamrin
