#include "core/winput/pen_record.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace tamrin {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

TEST(PenRecord, Conversions) {
  struct Position {
    double in;
    std::int32_t out;
  };
  for (const Position& c : std::vector<Position>{{1919.5, 1920},
                                                 {-0.5, -1},
                                                 {0.49, 0},
                                                 {kNan, 0},
                                                 {kInf, 0},
                                                 {-kInf, 0},
                                                 {1e12, 2147483647},
                                                 {-1e12, -2147483647 - 1}}) {
    EXPECT_EQ(pen_position(c.in), c.out) << c.in;
  }

  struct Pressure {
    double in;
    std::uint32_t out;
  };
  for (const Pressure& c : std::vector<Pressure>{
           {0, 1}, {0.0001, 1}, {0.5, 512}, {1, 1024}, {7, 1024}, {-3, 1}, {kNan, 1}, {kInf, 1}}) {
    EXPECT_EQ(pen_pressure(c.in), c.out) << c.in;
  }

  struct Rotation {
    double in;
    std::uint32_t out;
  };
  for (const Rotation& c : std::vector<Rotation>{{359.5, 0},
                                                 {-90, 270},
                                                 {720, 0},
                                                 {45.4, 45},
                                                 {-0.4, 0},
                                                 {-1e-20, 0},
                                                 {kNan, 0},
                                                 {-kInf, 0}}) {
    EXPECT_EQ(pen_rotation(c.in), c.out) << c.in;
  }

  struct Tilt {
    double x, y;
    PenTilt out;
  };
  for (const Tilt& c : std::vector<Tilt>{{0, 0, {0, 0}},
                                         {1, 0, {60, 0}},
                                         {0.5, 0, {30, 0}},
                                         {1, 1, {60, 60}},
                                         {-1, 0, {-60, 0}},
                                         {0, -0.5, {0, -30}},
                                         {5, 0, {60, 0}},
                                         {kNan, 1, {0, 60}},
                                         {kInf, kNan, {0, 0}}}) {
    EXPECT_EQ(pen_tilt(c.x, c.y), c.out) << c.x << ", " << c.y;
  }
}

TEST(PenRecord, FlagsForEachStep) {
  struct Case {
    PenStep step;
    bool eraser;
    std::uint32_t pointer_flags;
    std::uint32_t change;
    std::uint32_t pen_flags;
    std::uint32_t pressure;
  };
  const std::vector<Case> cases = {
      {PenStep::Enter, false, 0x00020002, 0, 0, 0},
      {PenStep::Enter, true, 0x00020002, 0, kPenFlagInverted, 0},
      {PenStep::Hover, true, 0x00020002, 0, kPenFlagInverted, 0},
      {PenStep::Down, false, 0x00010016, 1, 0, 717},
      {PenStep::Down, true, 0x00010016, 1, kPenFlagInverted | kPenFlagEraser, 717},
      {PenStep::Drag, true, 0x00020016, 0, kPenFlagInverted | kPenFlagEraser, 717},
      {PenStep::Up, false, 0x00040002, 2, 0, 0},
      {PenStep::Up, true, 0x00040002, 2, kPenFlagInverted, 0},
      {PenStep::Leave, false, 0x00020000, 0, 0, 0},
      {PenStep::Leave, true, 0x00020000, 0, kPenFlagInverted, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(debug_text(c.step) + (c.eraser ? " eraser" : ""));
    const PenFrame frame{.x = 10.4,
                         .y = 20.6,
                         .tilt_x = 0.5,
                         .tilt_y = 0,
                         .pressure = 0.7,
                         .rotation = -90,
                         .step = c.step};
    const PenRecord record = pen_record(frame, c.eraser);
    EXPECT_EQ(record, (PenRecord{c.pointer_flags, c.change, c.pen_flags, kPenMaskAll, 10, 21,
                                 c.pressure, 270, 30, 0}));
  }
}

TEST(PenRecord, SecondaryClickAndLift) {
  const PenFrame at{.x = 5, .y = 6, .tilt_x = -1, .pressure = 0.9, .rotation = 10};
  const auto click = [](std::uint32_t flags, std::uint32_t change, std::uint32_t pen_flags,
                        std::uint32_t pressure) {
    return PenRecord{flags, change, pen_flags, kPenMaskAll, 5, 6, pressure, 10, -60, 0};
  };
  struct Case {
    const char* name;
    bool down;
    bool hovering;
    bool eraser;
    PenRecord record;
  };
  const Case cases[] = {
      // The press is a contact with a tap's pressure wherever the pen was.
      {"press while hovering", true, true, false, click(0x00010026, 3, kPenFlagBarrel, 512)},
      {"press away from the screen", true, false, false, click(0x00010026, 3, kPenFlagBarrel, 512)},
      {"press with the eraser hovering", true, true, true,
       click(0x00010026, 3, kPenFlagBarrel | kPenFlagInverted, 512)},
      // The release hovers again only where the pen hovered; otherwise the pointer ends.
      {"release while hovering", false, true, false, click(0x00040002, 4, kPenFlagBarrel, 0)},
      {"release away from the screen", false, false, false,
       click(0x00040000, 4, kPenFlagBarrel, 0)},
      {"release with the eraser hovering", false, true, true,
       click(0x00040002, 4, kPenFlagBarrel | kPenFlagInverted, 0)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(secondary_click_record(c.down, at, c.hovering, c.eraser), c.record) << c.name;

  const PenRecord up{0x00040002, 2, 0, kPenMaskAll, 5, 6, 0, 10, -60, 0};
  const PenRecord leave{0x00020000, 0, 0, kPenMaskAll, 5, 6, 0, 10, -60, 0};
  LiftRecords lift = lift_records(at, true, true, false);
  ASSERT_EQ(lift.count, 2u);
  EXPECT_EQ(lift.records[0], up);
  EXPECT_EQ(lift.records[1], leave);
  // The eraser end stays inverted up to its leave.
  lift = lift_records(at, true, true, true);
  ASSERT_EQ(lift.count, 2u);
  EXPECT_EQ(lift.records[0].pen_flags, kPenFlagInverted);
  EXPECT_EQ(lift.records[1].pen_flags, kPenFlagInverted);
  lift = lift_records(at, true, false, false);
  ASSERT_EQ(lift.count, 1u);
  EXPECT_EQ(lift.records[0], leave);
  EXPECT_EQ(lift_records(at, false, false, false).count, 0u);
}

}  // namespace
}  // namespace tamrin
