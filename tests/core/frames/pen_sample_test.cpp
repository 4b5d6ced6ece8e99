/*
 * Tests decode_pen_sample on 36-byte images from test::sample_wire, and tests convert_pen_sample,
 * which maps a sample onto a PenTargetRect. Decoding checks size, then magic, then phase, then
 * finiteness of every float, then ranges, and reports only the first failure. Conversion turns the
 * unit position into pixels and into a 0 to 32767 normalised pair, sets pressure by phase and
 * clamps tilt. It refuses non-finite or out-of-range values that cannot land on the target.
 */
#include "core/frames/pen_sample.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/support/pen_bytes.hpp"

namespace tamrin {
namespace {

using test::sample_wire;
using test::SampleFields;

// Float NaN and infinity, used to poison a single field of a sample.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(PenSample, DecodesEveryField) {
  SampleFields fields;
  // A number near the 32-bit maximum shows it is kept as is; phase 2 decodes as PenPhase::Lift,
  // and the reserved byte does not appear in the result.
  fields.number = 0xFFFFFFF0u;
  fields.phase = 2;
  fields.stroke = 9;
  fields.flags = 0xFF;  // only bit 0 means anything
  fields.reserved = 0xAB;
  fields.x = 1.0f;
  fields.y = 0.0f;
  fields.pressure = 0.25f;
  fields.tilt_x = -1.0f;
  fields.tilt_y = 0.5f;
  fields.rotation = -720.5f;
  const Bytes wire = sample_wire(fields);
  ASSERT_EQ(wire[0], 0x30);  // "LNT0" travels as 30 54 4E 4C
  ASSERT_EQ(wire[3], 0x4C);

  auto decoded = decode_pen_sample(wire);
  ASSERT_TRUE(decoded.ok()) << debug_text(decoded.error());
  const PenSample expected{0xFFFFFFF0u, PenPhase::Lift, 9,     true, 1.0f,
                           0.0f,        0.25f,          -1.0f, 0.5f, -720.5f};
  EXPECT_EQ(*decoded, expected);

  // With bit 0 cleared, eraser is false even though every other flag bit is set.
  fields.flags = 0xFE;
  EXPECT_FALSE(decode_pen_sample(sample_wire(fields))->eraser);
}

TEST(PenSample, RefusesWithTheFirstFailure) {
  struct Case {
    const char* name;
    SampleFields fields;
    PenSampleError error;
  };
  const auto with = [](auto change) {
    SampleFields fields;
    change(fields);
    return fields;
  };
  const Case cases[] = {
      {"magic", with([](auto& f) { f.magic = 0x304E544C; }), PenSampleError::bad_magic()},
      {"magic before phase", with([](auto& f) {
         // Magic and phase are both wrong; the magic is reported.
         f.magic = 0;
         f.phase = 9;
       }),
       PenSampleError::bad_magic()},
      {"phase 4", with([](auto& f) { f.phase = 4; }), PenSampleError::unknown_phase(4)},
      {"phase 255", with([](auto& f) { f.phase = 255; }), PenSampleError::unknown_phase(255)},
      {"phase before floats", with([](auto& f) {
         // The unknown phase is reported before the NaN position is looked at.
         f.phase = 4;
         f.x = kNaN;
       }),
       PenSampleError::unknown_phase(4)},
      {"x nan", with([](auto& f) { f.x = kNaN; }), PenSampleError::not_finite("x")},
      {"y inf", with([](auto& f) { f.y = kInf; }), PenSampleError::not_finite("y")},
      {"pressure -inf", with([](auto& f) { f.pressure = -kInf; }),
       PenSampleError::not_finite("pressure")},
      {"tiltX nan", with([](auto& f) { f.tilt_x = kNaN; }), PenSampleError::not_finite("tiltX")},
      {"tiltY nan", with([](auto& f) { f.tilt_y = kNaN; }), PenSampleError::not_finite("tiltY")},
      {"rotation nan", with([](auto& f) { f.rotation = kNaN; }),
       PenSampleError::not_finite("rotation")},
      // Every field is checked for finiteness before any range check.
      {"finite before range", with([](auto& f) {
         f.x = 2.0f;
         f.rotation = kInf;
       }),
       PenSampleError::not_finite("rotation")},
      {"x above 1", with([](auto& f) { f.x = 1.0000001f; }), PenSampleError::out_of_range("x")},
      {"y below 0", with([](auto& f) { f.y = -0.0001f; }), PenSampleError::out_of_range("y")},
      {"pressure above 1", with([](auto& f) { f.pressure = 1.5f; }),
       PenSampleError::out_of_range("pressure")},
      {"tiltX below -1", with([](auto& f) { f.tilt_x = -1.0000001f; }),
       PenSampleError::out_of_range("tiltX")},
      {"tiltY above 1", with([](auto& f) { f.tilt_y = 1.5f; }),
       PenSampleError::out_of_range("tiltY")},
      {"range order", with([](auto& f) {
         // tiltX and pressure are both out of range; pressure is reported, so it is range-checked
         // before tiltX.
         f.tilt_x = 3.0f;
         f.pressure = -1.0f;
       }),
       PenSampleError::out_of_range("pressure")},
  };
  for (const Case& c : cases) {
    auto decoded = decode_pen_sample(sample_wire(c.fields));
    ASSERT_FALSE(decoded.ok()) << c.name;
    EXPECT_EQ(decoded.error(), c.error) << c.name << ": " << debug_text(decoded.error());
  }
}

TEST(PenSample, RefusesAnyLengthButThirtySix) {
  Bytes wire = sample_wire({});
  // The same image is resized in place, so lengths after 0 are zero-filled. Each length, including
  // 56, is reported as wrong_size with the received size.
  for (std::size_t length : {0u, 4u, 35u, 37u, 56u}) {
    wire.resize(length);
    auto decoded = decode_pen_sample(wire);
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error(), PenSampleError::wrong_size(length));
  }
}

TEST(PenSample, AcceptsTheRangeLimits) {
  SampleFields fields;
  fields.x = 1.0f;
  fields.y = 0.0f;
  fields.pressure = 1.0f;
  fields.tilt_x = -1.0f;
  fields.tilt_y = 1.0f;
  // Range ends are inclusive and rotation has no range, so 1e30 passes.
  fields.rotation = 1e30f;
  EXPECT_TRUE(decode_pen_sample(sample_wire(fields)).ok());
  // -0.0 compares equal to 0, so it passes the lower bound of x.
  fields.x = -0.0f;
  EXPECT_TRUE(decode_pen_sample(sample_wire(fields)).ok());
}

TEST(PenSampleError, DebugForms) {
  EXPECT_EQ(debug_text(PenSampleError::wrong_size(35)), "WrongSize(35)");
  EXPECT_EQ(debug_text(PenSampleError::bad_magic()), "BadMagic");
  EXPECT_EQ(debug_text(PenSampleError::unknown_phase(4)), "UnknownPhase(4)");
  EXPECT_EQ(debug_text(PenSampleError::not_finite("tiltX")), "NotFinite(\"tiltX\")");
  EXPECT_EQ(debug_text(PenSampleError::out_of_range("position")), "OutOfRange(\"position\")");
}

// Builds a sample with the given phase, position and pressure, leaving the other fields at
// PenSample defaults.
PenSample sample_at(PenPhase phase, float x, float y, float pressure = 0.5f) {
  PenSample sample;
  sample.phase = phase;
  sample.x = x;
  sample.y = y;
  sample.pressure = pressure;
  return sample;
}

TEST(PenSampleConversion, MapsOntoTheTarget) {
  struct Case {
    const char* name;
    PenSample sample;
    PenTargetRect target;
    double x, y;
    std::int32_t normalised_x, normalised_y;
    double pressure;
  };
  // A pixel is origin + s × (size - 1), rounded to nearest: 0.5 × 1919 = 959.5 gives 960, and 100
  // + 0.25 × 799 = 299.75 gives 300. A normalised value is s × 32767 rounded: 0.25 × 32767 =
  // 8191.75 gives 8192. A touching pen gets at least 0.02 pressure; every other phase gets 0.
  const PenTargetRect screen{0, 0, 1920, 1080};
  const Case cases[] = {
      {"far corner stays on the last pixel", sample_at(PenPhase::Contact, 1, 1), screen, 1919, 1079,
       32767, 32767, 0.5},
      {"origin", sample_at(PenPhase::Contact, 0, 0), screen, 0, 0, 0, 0, 0.5},
      {"middle rounds to nearest", sample_at(PenPhase::Contact, 0.5f, 0.5f), screen, 960, 540,
       16384, 16384, 0.5},
      {"offset rectangle", sample_at(PenPhase::Hover, 0.25f, 1), PenTargetRect{100, -200, 800, 600},
       300, 399, 8192, 32767, 0},
      {"touching pen never reports zero pressure", sample_at(PenPhase::Contact, 0, 0, 0), screen, 0,
       0, 0, 0, 0.02},
      {"pressure above the floor kept", sample_at(PenPhase::Contact, 0, 0, 0.03f), screen, 0, 0, 0,
       0, static_cast<double>(0.03f)},
      {"hover carries no pressure", sample_at(PenPhase::Hover, 0, 0, 0.7f), screen, 0, 0, 0, 0, 0},
      {"lift carries no pressure", sample_at(PenPhase::Lift, 0, 0, 0.7f), screen, 0, 0, 0, 0, 0},
      {"leave carries no pressure", sample_at(PenPhase::Leave, 0, 0, 0.7f), screen, 0, 0, 0, 0, 0},
      // An empty rectangle has no quotient to normalise and only its origin to land on.
      {"empty rectangle", sample_at(PenPhase::Hover, 0.5f, 0.5f), PenTargetRect{10, 20, 0, 0}, 10,
       20, 0, 0, 0},
  };
  for (const Case& c : cases) {
    auto converted = convert_pen_sample(c.sample, c.target);
    ASSERT_TRUE(converted.ok()) << c.name << ": " << debug_text(converted.error());
    EXPECT_DOUBLE_EQ(converted->x, c.x) << c.name;
    EXPECT_DOUBLE_EQ(converted->y, c.y) << c.name;
    EXPECT_EQ(converted->normalised_x, c.normalised_x) << c.name;
    EXPECT_EQ(converted->normalised_y, c.normalised_y) << c.name;
    EXPECT_DOUBLE_EQ(converted->pressure, c.pressure) << c.name;
  }
}

TEST(PenSampleConversion, CarriesTiltAndRotation) {
  // Tilt and rotation are carried over as doubles; rotation 370.5 is not wrapped into a single
  // turn.
  PenSample sample = sample_at(PenPhase::Contact, 0.5f, 0.5f);
  sample.tilt_x = -1.0f;
  sample.tilt_y = 0.25f;
  sample.rotation = 370.5f;
  auto converted = convert_pen_sample(sample, {0, 0, 100, 100});
  ASSERT_TRUE(converted.ok());
  EXPECT_EQ(converted->tilt_x, -1.0);
  EXPECT_EQ(converted->tilt_y, 0.25);
  EXPECT_EQ(converted->rotation, 370.5);

  // Conversion takes any sample, not only decoded ones; tilt beyond the range is clamped.
  sample.tilt_x = 3.0f;
  sample.tilt_y = -2.0f;
  converted = convert_pen_sample(sample, {0, 0, 100, 100});
  ASSERT_TRUE(converted.ok());
  EXPECT_EQ(converted->tilt_x, 1.0);
  EXPECT_EQ(converted->tilt_y, -1.0);
}

TEST(PenSampleConversion, RefusesWhatCannotLand) {
  struct Case {
    const char* name;
    PenSample sample;
    PenTargetRect target;
    PenSampleError error;
  };
  const PenTargetRect screen{0, 0, 1920, 1080};
  const auto with = [](auto change) {
    PenSample sample = sample_at(PenPhase::Contact, 0.5f, 0.5f);
    change(sample);
    return sample;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // A NaN or out-of-range position is reported as out_of_range("position"). Tilt finiteness is
  // checked before the target rectangle, and a non-finite height is reported as location.y.
  // Pressure is checked only while the pen is in contact.
  const Case cases[] = {
      {"x beyond 1", with([](auto& s) { s.x = 1.5f; }), screen,
       PenSampleError::out_of_range("position")},
      {"y nan", with([](auto& s) { s.y = kNaN; }), screen,
       PenSampleError::out_of_range("position")},
      {"tiltX nan", with([](auto& s) { s.tilt_x = kNaN; }), screen,
       PenSampleError::not_finite("tiltX")},
      {"tiltY inf", with([](auto& s) { s.tilt_y = kInf; }), screen,
       PenSampleError::not_finite("tiltY")},
      {"infinite origin", with([](auto&) {}), PenTargetRect{inf, 0, 100, 100},
       PenSampleError::not_finite("location.x")},
      {"nan height", with([](auto&) {}), PenTargetRect{0, 0, 100, std::nan("")},
       PenSampleError::not_finite("location.y")},
      {"tilt before location", with([](auto& s) { s.tilt_y = kNaN; }),
       PenTargetRect{inf, 0, 100, 100}, PenSampleError::not_finite("tiltY")},
      {"contact pressure nan", with([](auto& s) { s.pressure = kNaN; }), screen,
       PenSampleError::not_finite("pressure")},
      {"contact pressure above 1", with([](auto& s) { s.pressure = 1.01f; }), screen,
       PenSampleError::out_of_range("pressure")},
      {"rotation inf", with([](auto& s) { s.rotation = -kInf; }), screen,
       PenSampleError::not_finite("rotation")},
  };
  for (const Case& c : cases) {
    auto converted = convert_pen_sample(c.sample, c.target);
    ASSERT_FALSE(converted.ok()) << c.name;
    EXPECT_EQ(converted.error(), c.error) << c.name << ": " << debug_text(converted.error());
  }

  // Out of contact the pressure is not looked at.
  PenSample hover = sample_at(PenPhase::Hover, 0.5f, 0.5f, kNaN);
  EXPECT_TRUE(convert_pen_sample(hover, screen).ok());
}

}  // namespace
}  // namespace tamrin
