#include "core/input/input_sink.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/mock_input_sink.hpp"

namespace tamrin {
namespace {

using ::testing::Return;

// NaN never equals itself, so two NaNs count as the same here; the case with a NaN cursor depends
// on this.
bool same(double a, double b) {
  return a == b || (std::isnan(a) && std::isnan(b));
}

TEST(InputSink, ClickAndScrollPositions) {
  struct Case {
    std::string name;
    std::optional<PenFrame> pen;
    std::optional<ScreenPoint> cursor;
    std::optional<PenFrame> click;
    std::optional<ScreenPoint> scroll;
  };
  // Absolute coordinates scale the base onto 0 to 32768 and drop the fraction. For example, 960 of
  // 1920 gives 16384, and the clamped y of 1079 gives 1079 × 32768 / 1080 ≈ 32737.7, kept as
  // 32737.
  const ScreenRect base{0, 0, 1920, 1080};
  const PenFrame pen{.x = 100,
                     .y = 200,
                     .tilt_x = 0.5,
                     .tilt_y = -0.25,
                     .abs_x = 1706,
                     .abs_y = 6068,
                     .pressure = 0.7,
                     .rotation = 45,
                     .step = PenStep::Drag,
                     .eraser = false};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases = {
      {"a pen in range wins over the cursor", pen, ScreenPoint{5, 5}, pen, ScreenPoint{100, 200}},
      {"the cursor is clamped for a click but not for a scroll", std::nullopt,
       ScreenPoint{-50, 2000}, PenFrame{.x = 0, .y = 1079, .abs_x = 0, .abs_y = 32737},
       ScreenPoint{-50, 2000}},
      {"a cursor inside the base is normalised", std::nullopt, ScreenPoint{960, 540},
       PenFrame{.x = 960, .y = 540, .abs_x = 16384, .abs_y = 16384}, ScreenPoint{960, 540}},
      {"no cursor, no position", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"a cursor that is not a number gives no click position", std::nullopt, ScreenPoint{nan, 10},
       std::nullopt, ScreenPoint{nan, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::testing::NiceMock<MockInputSink> sink;
    ON_CALL(sink, cursor_position()).WillByDefault(Return(c.cursor));
    // A null pointer means no pen is in range, so the cursor decides.
    const PenFrame* in_range = c.pen ? &*c.pen : nullptr;
    EXPECT_EQ(sink.click_position(in_range, base), c.click);
    // scroll_position takes no base rectangle, which is why the cursor outside it comes back
    // unclamped.
    const std::optional<ScreenPoint> scroll = sink.scroll_position(in_range);
    ASSERT_EQ(scroll.has_value(), c.scroll.has_value());
    if (scroll) {
      EXPECT_TRUE(same(scroll->x, c.scroll->x) && same(scroll->y, c.scroll->y));
    }
  }
}

TEST(InputSink, ReleaseAllLiftsThePenThenReleasesKeys) {
  MockInputSink sink;
  ::testing::InSequence order;
  EXPECT_CALL(sink, release_pen())
      .WillOnce(Return(ReleaseResult{1, 0, SinkError{"pen inject 0x80070057"}}));
  EXPECT_CALL(sink, release_keys())
      .WillOnce(Return(ReleaseResult{0, 2, SinkError{"SendInput 0/1"}}));
  // failures() sums the two counts: one pen failure plus two key failures makes three.
  const ReleaseResult result = sink.release_all();
  EXPECT_EQ(result.pen_failures, 1u);
  EXPECT_EQ(result.key_failures, 2u);
  EXPECT_EQ(result.failures(), 3u);
  EXPECT_EQ(result.last_error, SinkError{"SendInput 0/1"}) << "the later failure is reported";

  // A clean key release keeps the pen's error.
  EXPECT_CALL(sink, release_pen())
      .WillOnce(Return(ReleaseResult{1, 0, SinkError{"pen inject 0x80070057"}}));
  // A default ReleaseResult has no failures and no error, so the pen's error is not overwritten.
  EXPECT_CALL(sink, release_keys()).WillOnce(Return(ReleaseResult{}));
  EXPECT_EQ(sink.release_all().last_error, SinkError{"pen inject 0x80070057"});
}

TEST(InputSink, Texts) {
  // Ok and Err wrap the debug form of their value.
  EXPECT_EQ(debug_text(Result<ScrollOutcome, SinkError>(ScrollOutcome::Posted)), "Ok(Posted)");
  EXPECT_EQ(debug_text(Result<ScrollOutcome, SinkError>(ScrollOutcome::Skipped)), "Ok(Skipped)");
  EXPECT_EQ(debug_text(Result<ScrollOutcome, SinkError>(Err{SinkError{"SendInput 0/2"}})),
            "Err(SinkError(\"SendInput 0/2\"))");
  EXPECT_EQ(display_text(SinkError{"no Windows key"}), "no Windows key");
  EXPECT_EQ(debug_text(PenStep::Leave), "Leave");
}

}  // namespace
}  // namespace tamrin
