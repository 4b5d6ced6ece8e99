// Pen sample decoding and conversion: any 36 bytes that decode must satisfy every sample rule,
// carry exactly the fields at their offsets, and convert onto any finite rectangle within range.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/frames/pen_sample.hpp"

namespace {

void require(bool condition) {
  if (!condition)
    __builtin_trap();
}

// Assembles the value little-endian whatever the host byte order.
std::uint32_t u32_at(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Copies the bits rather than casting the pointer, so no aliasing rule is broken.
float f32_at(const std::uint8_t* p) {
  const std::uint32_t bits = u32_at(p);
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Compares bit patterns, so +0 and -0 count as different values.
bool same_float(float a, float b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

void check_conversion(const tamrin::PenSample& sample, const tamrin::PenTargetRect& target) {
  auto converted = tamrin::convert_pen_sample(sample, target);
  require(converted.ok());
  const auto& c = *converted;
  // Clamping width-1 at zero gives a zero-size rectangle a single valid point: for {7, 9, 0, 0}, x
  // must be exactly 7.
  require(c.x >= target.x && c.x <= target.x + std::max(target.width - 1.0, 0.0));
  require(c.y >= target.y && c.y <= target.y + std::max(target.height - 1.0, 0.0));
  require(c.normalised_x >= 0 && c.normalised_x <= tamrin::kNormalisedMax);
  require(c.normalised_y >= 0 && c.normalised_y <= tamrin::kNormalisedMax);
  require(c.pressure >= 0.0 && c.pressure <= 1.0);
  // The phase alone decides whether the converted pressure reaches the contact floor, in both
  // directions.
  require((sample.phase == tamrin::PenPhase::Contact) ==
          (c.pressure >= tamrin::kContactPressureFloor));
  require(std::fabs(c.tilt_x) <= 1.0 && std::fabs(c.tilt_y) <= 1.0);
  require(std::isfinite(c.rotation));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exact copy, so that a read past the end lands outside the allocation.
  const std::vector<std::uint8_t> bytes(data, data + size);
  auto decoded = tamrin::decode_pen_sample(bytes);
  if (size != tamrin::kPenSampleSize) {
    require(!decoded.ok() && decoded.error() == tamrin::PenSampleError::wrong_size(size));
    return 0;
  }
  if (!decoded.ok())
    return 0;

  const tamrin::PenSample& s = *decoded;
  const std::uint8_t* p = bytes.data();
  require(u32_at(p) == tamrin::kPenSampleMagic);
  require(s.sample_number == u32_at(p + 4));
  // Byte 8 is the phase, and only values 0 to 3 decode.
  require(static_cast<std::uint8_t>(s.phase) == p[8] && p[8] <= 3);
  require(s.stroke == p[9]);
  require(s.eraser == ((p[10] & 1) != 0));
  require(same_float(s.x, f32_at(p + 12)) && same_float(s.y, f32_at(p + 16)));
  require(same_float(s.pressure, f32_at(p + 20)));
  require(same_float(s.tilt_x, f32_at(p + 24)) && same_float(s.tilt_y, f32_at(p + 28)));
  require(same_float(s.rotation, f32_at(p + 32)));
  require(s.x >= 0 && s.x <= 1 && s.y >= 0 && s.y <= 1 && s.pressure >= 0 && s.pressure <= 1);
  require(std::fabs(s.tilt_x) <= 1 && std::fabs(s.tilt_y) <= 1 && std::isfinite(s.rotation));

  // The reserved byte and the unused flag bits play no part.
  std::vector<std::uint8_t> changed = bytes;
  // XOR with 0xFE flips bits 1 to 7 of the flags byte and leaves bit 0, the eraser bit, untouched.
  changed[10] ^= 0xFE;
  changed[11] ^= 0xFF;
  auto again = tamrin::decode_pen_sample(changed);
  require(again.ok() && *again == s);

  // Besides an ordinary rectangle, the targets cover a negative origin, a zero-size rectangle and
  // a 1 by 1 rectangle.
  const tamrin::PenTargetRect targets[] = {
      {0, 0, 1920, 1080}, {-2560, 100, 2560, 1440}, {7, 9, 0, 0}, {0, 0, 1, 1}};
  for (const auto& target : targets)
    check_conversion(s, target);
  return 0;
}
