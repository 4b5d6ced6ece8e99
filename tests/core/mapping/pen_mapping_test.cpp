/*
 * Checks PenMapping, which turns normalised iPad pen coordinates into screen pixels plus integer
 * absolute coordinates. It maps either absolutely, within an area of the screen, or relatively, by
 * moving from a held pointer position. The tests also cover how set_configuration can defer a
 * change until apply_pending and how reset swaps the screen and forgets the pointer. They also
 * cover how mapping_config derives a configuration from display geometry. Times count in
 * nanoseconds from kStart on a 1920×1080 screen.
 */
#include "core/mapping/pen_mapping.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace tamrin {
namespace {

// One millisecond in the nanosecond units that map_sample's time argument uses here.
constexpr std::uint64_t kMs = 1'000'000;
constexpr std::uint64_t kStart = 10'000 * kMs;
constexpr ScreenSize kScreen{1920, 1080};
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Form-2 absolute geometry on a 1200×900 iPad by default; only the area selector and options vary
// between callers.
MappingGeometry absolute(std::uint8_t selector, std::uint8_t options, float width = 1200,
                         float height = 900) {
  return {.form = 2,
          .relative = false,
          .area_selector = selector,
          .base_choice = 0,
          .options = options,
          .scale = 1,
          .width = width,
          .height = height};
}

// Form-2 relative geometry on a 1210-point-wide iPad, so a normalised step of 1/1210 is one point.
MappingGeometry relative(std::uint8_t options, float scale = 1) {
  return {.form = 2,
          .relative = true,
          .area_selector = 0,
          .base_choice = 0,
          .options = options,
          .scale = scale,
          .width = 1210,
          .height = 834};
}

PointerQuery pointer_at(double x, double y) {
  return [x, y] { return std::optional<ScreenPoint>(ScreenPoint{x, y}); };
}

const PointerQuery kNoPointer = [] { return std::optional<ScreenPoint>(); };

// Each case maps one sample on a fresh mapping, and x 1 lands on the last pixel, 1919, not on
// 1920. The centre area (selector 1) likewise ends at 1439, one below 1440. On the narrow area
// (selector 2), x 0.5 lands on 480, so the area is 960 wide at the left edge. A 960×1080 shape
// keeps 800 of the iPad's 1200 points, cutting 1/6 each side, which puts x 1/6 on the edge.
TEST(PenMapping, Absolute) {
  struct Case {
    std::string name;
    PenMappingConfig config;
    double x;
    double y;
    MappedPosition expected;
  };
  // The host pen rectangle starts at (100, 200) and is 800×600, so x 1 lands on 100 + 800 − 1 =
  // 899 and y 0.5 on 200 + 300 = 500.
  const ScreenRect pen_rect{100, 200, 800, 600};
  // Crop example: the 16:9 shape on a 1200×900 iPad is 1200×675, 75% of its height. That cuts
  // 12.5% top and bottom, so y 0.125 and 0.875 fall on the screen's edges and y 0.05 clamps to the
  // top.
  const std::vector<Case> cases = {
      {"aspect crop: y 0.125 is the top edge",
       mapping_config(absolute(0, 1), {}),
       0.5,
       0.125,
       {960, 0, 16384, 0}},
      {"aspect crop: y 0.875 is the bottom edge",
       mapping_config(absolute(0, 1), {}),
       0.5,
       0.875,
       {960, 1079, 16384, 32737}},
      {"aspect crop: the iPad's margin clamps to the edge",
       mapping_config(absolute(0, 1), {}),
       0.5,
       0.05,
       {960, 0, 16384, 0}},
      {"aspect crop on a narrow area crops x",
       mapping_config(absolute(2, 1), {}),
       1.0 / 6,
       0.5,
       {0, 540, 0, 16384}},
      {"aspect crop on a narrow area keeps the middle",
       mapping_config(absolute(2, 1), {}),
       0.5,
       0.5,
       {480, 540, 8192, 16384}},
      {"no crop while the iPad size is unknown",
       PenMappingConfig{},
       0.25,
       0.75,
       {480, 810, 8192, 24575}},
      {"stretched: x 1 is the last pixel",
       mapping_config(absolute(0, 0), {}),
       1,
       1,
       {1919, 1079, 32750, 32737}},
      {"right half: x 0 is its left edge",
       mapping_config(absolute(3, 0), {}),
       0,
       0.5,
       {960, 540, 16384, 16384}},
      {"right half: x 1 is the screen's last pixel",
       mapping_config(absolute(3, 0), {}),
       1,
       0.5,
       {1919, 540, 32750, 16384}},
      {"centre area", mapping_config(absolute(1, 0), {}), 1, 1, {1439, 809, 24558, 24545}},
      {"a coordinate that is not finite counts as 0",
       PenMappingConfig{},
       kNaN,
       0.5,
       {0, 540, 0, 16384}},
      {"the host's pen rectangle as base, normalised across it",
       [&] {
         // base_choice 1 selects the host's pen rectangle, which mapping_config receives as its
         // second argument.
         MappingGeometry geometry = absolute(0, 0);
         geometry.base_choice = 1;
         return mapping_config(geometry, pen_rect);
       }(),
       1,
       0.5,
       {899, 500, 32726, 16384}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PenMapping mapping(kScreen);
    // false applies the configuration at once instead of leaving it pending.
    mapping.set_configuration(c.config, false);
    const MappedPosition mapped = mapping.map_sample(c.x, c.y, false, kStart, kNoPointer);
    EXPECT_NEAR(mapped.x, c.expected.x, 1e-6);
    EXPECT_NEAR(mapped.y, c.expected.y, 1e-6);
    EXPECT_EQ(mapped.abs_x, c.expected.abs_x);
    EXPECT_EQ(mapped.abs_y, c.expected.abs_y);
    // In absolute mode, map_leave gives exactly the position a sample would.
    EXPECT_EQ(mapping.map_leave(c.x, c.y), mapped) << "a leave maps like a sample";
  }
}

// Two samples on a 1210-point-wide iPad, the pointer starting at (500, 500): how far the second
// moves it.
TEST(PenMapping, RelativeMovement) {
  // Without a first contact, a hover 64 points or more away after a 60 ms pause is a new approach
  // and does not move the pointer. A hover of 63.9 points still moves it, and after a contact or a
  // 20 ms gap even 100 points does.
  struct Case {
    std::string name;
    std::uint8_t options;  // 2: accelerate
    float scale;
    bool first_contact;
    std::uint64_t gap;  // between the two samples
    double points;      // horizontal distance between them
    double moved;       // pixels
  };
  // Speed is points per gap: 1.5 points in 10 ms is 150 points per second, with no gain, and 15 in
  // 10 ms is 1500, with gain 1.5. The quarter row runs at 487.5 points per second and moves 4.875
  // × 1.078125 = 5.255859375, where 1.078125 = 1 + 0.5 × (3t² − 2t³) at t = 0.25. 0.6 points in 1
  // ms is measured over 4 ms, which gives 150 points per second and no gain.
  const std::vector<Case> cases = {
      {"a small hover move follows 1:1", 0, 1, false, 10 * kMs, 12.1, 12.1},
      {"the scale is the gain", 0, 2, false, 10 * kMs, 12.1, 24.2},
      {"a far hover after a pause is a new approach", 0, 1, false, 60 * kMs, 100, 0},
      {"a far hover soon after moving follows", 0, 1, false, 20 * kMs, 100, 100},
      {"after a contact every move follows", 0, 1, true, 60 * kMs, 100, 100},
      {"just below the jump distance follows", 0, 1, false, 60 * kMs, 63.9, 63.9},
      {"the jump distance itself is a jump", 0, 1, false, 60 * kMs, 64, 0},
      {"no extra gain at 150 points per second", 2, 1, false, 10 * kMs, 1.5, 1.5},
      {"the gain grows smoothly: a quarter of the way up", 2, 1, false, 10 * kMs, 4.875,
       5.255859375},
      {"1.5 times the gain at 1500 points per second", 2, 1, false, 10 * kMs, 15, 22.5},
      {"no more than 1.5 times above that", 2, 1, false, 10 * kMs, 30, 45},
      {"acceleration multiplies the scale", 2, 2, false, 10 * kMs, 15, 45},
      {"speed is measured over at least 4 ms", 2, 1, false, 1 * kMs, 0.6, 0.6},
      {"without acceleration speed does not matter", 0, 1, false, 10 * kMs, 30, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PenMapping mapping(kScreen);
    mapping.set_configuration(mapping_config(relative(c.options, c.scale), {}), false);
    // The first sample takes the pointer at (500, 500) as its start and moves nothing.
    const MappedPosition start =
        mapping.map_sample(0.5, 0.5, c.first_contact, kStart, pointer_at(500, 500));
    EXPECT_EQ(start.x, 500);
    EXPECT_EQ(start.y, 500);
    const MappedPosition moved =
        mapping.map_sample(0.5 + c.points / 1210, 0.5, false, kStart + c.gap, kNoPointer);
    EXPECT_NEAR(moved.x - 500, c.moved, 1e-6);
    EXPECT_NEAR(moved.y, 500, 1e-6);
  }
}

// Relative mapping with scale 1 and no acceleration. hover sends non-contact samples at y 0.5, so
// only x moves.
class RelativeMapping : public ::testing::Test {
 protected:
  RelativeMapping() { mapping.set_configuration(mapping_config(relative(0), {}), false); }

  MappedPosition hover(double x, std::uint64_t at, const PointerQuery& pointer = kNoPointer) {
    return mapping.map_sample(x, 0.5, false, at, pointer);
  }

  PenMapping mapping{kScreen};
};

// Going from 0.2 to 0.4 is 242 points after 60 ms, which is a jump. The next 0.1 step of 121
// points counts from 0.4, not from 0.2.
TEST_F(RelativeMapping, AJumpMovesOnlyTheAnchor) {
  hover(0.2, kStart, pointer_at(500, 500));
  EXPECT_EQ(hover(0.4, kStart + 60 * kMs).x, 500);  // 242 points away: a new approach
  // The jump counts as movement, and the anchor is where the pen landed.
  EXPECT_NEAR(hover(0.5, kStart + 70 * kMs).x, 500 + 121, 1e-6);
}

// With no pointer answer the start is the screen centre, and 0.4 of 1210 points is 484 pixels.
// After the restart at (1800, 540), a 0.49 step of 592.9 points would pass 1920, so the position
// is held at 1919.
TEST_F(RelativeMapping, StartsAtTheCentreWithoutAPointerAndStaysInTheArea) {
  EXPECT_EQ(hover(0.5, kStart), (MappedPosition{960, 540, 16384, 16384}));
  EXPECT_NEAR(hover(0.9, kStart + 10 * kMs).x, 960 + 484, 1e-6);

  // true restarts relative movement, as LeavingRangeRestartsFromThePointer shows, so the next
  // sample reads the pointer again.
  mapping.apply_pending(true);
  hover(0.5, kStart + 20 * kMs, pointer_at(1800, 540));
  EXPECT_EQ(hover(0.99, kStart + 30 * kMs).x, 1919);
  // What went past the edge is lost: the way back starts from the edge.
  EXPECT_NEAR(hover(0.5, kStart + 40 * kMs).x, 1919 - 592.9, 1e-6);
}

// A NaN x returns the held 700 and leaves the anchor at 0.5, so 0.51 still moves 12.1 from 700.
TEST_F(RelativeMapping, AnUnusableSampleAnswersTheHeldPositionAndChangesNothing) {
  hover(0.5, kStart, pointer_at(700, 300));
  EXPECT_EQ(hover(kNaN, kStart + 10 * kMs).x, 700);
  EXPECT_NEAR(hover(0.51, kStart + 20 * kMs).x, 712.1, 1e-6);
  EXPECT_NEAR(mapping.map_leave(0, 0).x, 712.1, 1e-6) << "a leave stays where the pointer is";
}

// apply_pending(false) keeps the anchor. true makes the next sample start from the pointer, or
// from the held position when the pointer query has no answer.
TEST_F(RelativeMapping, LeavingRangeRestartsFromThePointer) {
  hover(0.5, kStart, pointer_at(700, 300));
  mapping.apply_pending(false);
  EXPECT_NEAR(hover(0.51, kStart + 10 * kMs).x, 712.1, 1e-6) << "still in range";

  mapping.apply_pending(true);
  EXPECT_EQ(hover(0.8, kStart + 20 * kMs, pointer_at(100, 200)).x, 100);
  // Without an answer from the pointer the held position is the start.
  mapping.apply_pending(true);
  EXPECT_EQ(hover(0.3, kStart + 30 * kMs, kNoPointer).x, 100);
}

// set_configuration(..., true) parks the new configuration while the current one keeps mapping. x
// 0 stays at 0 under the whole screen until apply_pending installs the right half, where x 0 maps
// to 960.
TEST(PenMapping, AConfigurationWaitsWhileThePenIsDown) {
  PenMapping mapping(kScreen);
  const PenMappingConfig whole = mapping_config(absolute(0, 0), {});
  const PenMappingConfig right = mapping_config(absolute(3, 0), {});
  mapping.set_configuration(whole, false);

  mapping.set_configuration(right, true);
  EXPECT_EQ(mapping.map_sample(0, 0.5, true, kStart, kNoPointer).x, 0);
  EXPECT_EQ(mapping.pending(), right);
  mapping.apply_pending(false);
  EXPECT_EQ(mapping.pending(), std::nullopt);
  EXPECT_EQ(mapping.map_sample(0, 0.5, false, kStart, kNoPointer).x, 960);

  // A deferred configuration equal to the current one leaves nothing pending.
  mapping.set_configuration(whole, true);
  mapping.set_configuration(right, true);
  EXPECT_EQ(mapping.pending(), std::nullopt);
  // An immediate one drops what was pending.
  mapping.set_configuration(whole, true);
  mapping.set_configuration(right, false);
  EXPECT_EQ(mapping.pending(), std::nullopt);
  // Nothing is pending here, so the right half set immediately stays in place.
  mapping.apply_pending(true);
  EXPECT_EQ(mapping.configuration(), right);
}

// An equal configuration keeps the anchor, so the pointer answer (0, 0) is ignored and 0.51 moves
// 12.1 from 500. A different scale restarts movement and takes the pointer at (300, 300).
TEST(PenMapping, ANewConfigurationRestartsRelativeMovementButAnEqualOneDoesNot) {
  PenMapping mapping(kScreen);
  const PenMappingConfig config = mapping_config(relative(0), {});
  mapping.set_configuration(config, false);
  mapping.map_sample(0.5, 0.5, false, kStart, pointer_at(500, 500));

  mapping.set_configuration(config, false);
  EXPECT_NEAR(mapping.map_sample(0.51, 0.5, false, kStart + 10 * kMs, pointer_at(0, 0)).x, 512.1,
              1e-6);

  mapping.set_configuration(mapping_config(relative(0, 2), {}), false);
  EXPECT_EQ(mapping.map_sample(0.52, 0.5, false, kStart + 20 * kMs, pointer_at(300, 300)).x, 300);
}

// After reset the held pointer at (1500, 900) is gone, so with no pointer answer the next sample
// starts at the new centre, (640, 360). An absolute mapping's last pixel becomes (1279, 719).
TEST(PenMapping, ResetTakesTheNewScreenAndForgetsThePointer) {
  PenMapping mapping(kScreen);
  mapping.set_configuration(mapping_config(relative(0), {}), false);
  mapping.map_sample(0.5, 0.5, false, kStart, pointer_at(1500, 900));

  mapping.reset({1280, 720});
  EXPECT_EQ(mapping.screen(), (ScreenSize{1280, 720}));
  EXPECT_EQ(mapping.map_sample(0.51, 0.5, false, kStart + 10 * kMs, kNoPointer),
            (MappedPosition{640, 360, 16384, 16384}));

  PenMapping stretched(kScreen);
  stretched.set_configuration(mapping_config(absolute(0, 0), {}), false);
  stretched.reset({1280, 720});
  EXPECT_EQ(stretched.map_leave(1, 1), (MappedPosition{1279, 719, 32741, 32721}));
}

// Geometry fields run form, relative, area_selector, base_choice, options, scale, width, height.
// Both form-1 rows ignore the selector, base choice and options, and keep aspect and accelerate.
// In form 2, options 1 keeps aspect, options 2 accelerates, relative covers the whole screen,
// scale is held to 0.25 to 3, and a non-finite scale is taken as 1.
TEST(PenMapping, ConfigurationFromDisplayGeometry) {
  struct Case {
    std::string name;
    MappingGeometry geometry;
    bool has_pen_rect;
    PenMappingConfig expected;
  };
  const ScreenRect pen_rect{100, 200, 800, 600};
  auto config = [](AreaFractions area, bool relative, bool keep_aspect, bool accelerate,
                   double scale = 1) {
    PenMappingConfig expected;
    expected.ipad_size_known = true;
    expected.ipad_width = 1200;
    expected.ipad_height = 900;
    expected.area = area;
    expected.relative = relative;
    expected.keep_aspect = keep_aspect;
    expected.accelerate = accelerate;
    expected.scale = scale;
    return expected;
  };
  const AreaFractions whole{0, 0, 1, 1};
  const AreaFractions right{0.5, 0, 0.5, 1};
  // Only the absolute row with selector 3, base_choice 1 and a host rectangle expects own_base,
  // with that rectangle as its base.
  PenMappingConfig own_base = config(right, false, false, false);
  own_base.own_base = true;
  own_base.base = pen_rect;
  const std::vector<Case> cases = {
      {"form 1 ignores the form 2 fields",
       {1, false, 3, 1, 0, 1, 1200, 900},
       true,
       config(whole, false, true, true)},
      {"form 1 relative", {1, true, 0, 0, 0, 1, 1200, 900}, false, config(whole, true, true, true)},
      {"relative covers everything whatever the selector",
       {2, true, 3, 1, 0, 1, 1200, 900},
       true,
       config(whole, true, false, false)},
      {"absolute takes the selector and the host's pen rectangle",
       {2, false, 3, 1, 0, 1, 1200, 900},
       true,
       own_base},
      {"without a host pen rectangle the screen is the base",
       {2, false, 3, 1, 0, 1, 1200, 900},
       false,
       config(right, false, false, false)},
      {"options 1 keeps the aspect only",
       {2, false, 0, 0, 1, 1, 1200, 900},
       false,
       config(whole, false, true, false)},
      {"options 2 accelerates only",
       {2, false, 0, 0, 2, 1, 1200, 900},
       false,
       config(whole, false, false, true)},
      {"a small scale is raised",
       {2, true, 0, 0, 0, 0.1f, 1200, 900},
       false,
       config(whole, true, false, false, 0.25)},
      {"a large scale is lowered",
       {2, true, 0, 0, 0, 5, 1200, 900},
       false,
       config(whole, true, false, false, 3)},
      {"a scale that is not finite is 1",
       {2, true, 0, 0, 0, std::numeric_limits<float>::infinity(), 1200, 900},
       false,
       config(whole, true, false, false, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<ScreenRect> rect =
        c.has_pen_rect ? std::optional<ScreenRect>(pen_rect) : std::nullopt;
    EXPECT_EQ(mapping_config(c.geometry, rect), c.expected);
  }
}

}  // namespace
}  // namespace tamrin
