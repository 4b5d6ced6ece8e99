#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/bytes.hpp"
#include "core/result.hpp"

namespace tamrin {

inline constexpr std::size_t kPenSampleSize = 36;
// "LNT0" read as a big-endian number; on the wire the bytes are 30 54 4E 4C.
inline constexpr std::uint32_t kPenSampleMagic = 0x4C4E5430;
// A pen touching the surface never reports zero pressure.
inline constexpr double kContactPressureFloor = 0.02;
inline constexpr std::int32_t kNormalisedMax = 32767;

// One raw 36-byte sample as it travels in datagrams, history entries and transitions.
using PenSampleBytes = std::array<std::uint8_t, kPenSampleSize>;

enum class PenPhase : std::uint8_t { Hover = 0, Contact = 1, Lift = 2, Leave = 3 };

// Lift leaves the surface, Leave leaves range; both end any contact.
constexpr bool is_releasing(PenPhase phase) {
  return phase == PenPhase::Lift || phase == PenPhase::Leave;
}

struct PenSample {
  std::uint32_t sample_number = 0;
  PenPhase phase = PenPhase::Hover;
  std::uint8_t stroke = 0;
  bool eraser = false;
  float x = 0;
  float y = 0;
  float pressure = 0;
  float tilt_x = 0;
  float tilt_y = 0;
  float rotation = 0;

  friend bool operator==(const PenSample&, const PenSample&) = default;
};

// What can be wrong with a sample, on decoding or on conversion. Counted and dropped by the frame
// handling, so it has a debug form only.
struct PenSampleError {
  enum class Kind : std::uint8_t { WrongSize, BadMagic, UnknownPhase, NotFinite, OutOfRange };

  Kind kind = Kind::WrongSize;
  // WrongSize: the length; UnknownPhase: the phase byte.
  std::uint64_t value = 0;
  // NotFinite, OutOfRange: the field, a static text such as "tiltX" or "location.x".
  std::string_view field;

  static PenSampleError wrong_size(std::uint64_t length) { return {Kind::WrongSize, length, {}}; }
  static PenSampleError bad_magic() { return {Kind::BadMagic, 0, {}}; }
  static PenSampleError unknown_phase(std::uint8_t phase) {
    return {Kind::UnknownPhase, phase, {}};
  }
  static PenSampleError not_finite(std::string_view field) { return {Kind::NotFinite, 0, field}; }
  static PenSampleError out_of_range(std::string_view field) {
    return {Kind::OutOfRange, 0, field};
  }

  friend bool operator==(const PenSampleError&, const PenSampleError&) = default;
};

// "WrongSize(35)", "BadMagic", "UnknownPhase(4)", "NotFinite(\"x\")", "OutOfRange(\"pressure\")".
std::string debug_text(const PenSampleError& error);

// Validates in a fixed order and reports the first failure.
Result<PenSample, PenSampleError> decode_pen_sample(ByteView bytes);

// The area of the desktop, in pixels, that the iPad's drawing area stands for.
struct PenTargetRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

struct ConvertedPenSample {
  double x = 0;  // desktop pixels, inside the target rectangle
  double y = 0;
  std::int32_t normalised_x = 0;  // 0..32767 across the target rectangle
  std::int32_t normalised_y = 0;
  double pressure = 0;  // 0..1; 0 unless in contact
  double tilt_x = 0;    // -1..1
  double tilt_y = 0;
  double rotation = 0;  // degrees

  friend bool operator==(const ConvertedPenSample&, const ConvertedPenSample&) = default;
};

Result<ConvertedPenSample, PenSampleError> convert_pen_sample(const PenSample& sample,
                                                              const PenTargetRect& target);

}  // namespace tamrin
