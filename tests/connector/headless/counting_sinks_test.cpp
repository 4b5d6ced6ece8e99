#include "connector/headless/counting_sinks.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tests/support/mock_input_sink.hpp"

namespace tamrin {
namespace {

using ::testing::_;
using ::testing::Return;

class CountingSinksTest : public ::testing::Test {
 protected:
  std::ostringstream out;
  HeadlessTotals totals;
  CountingSinks sinks{out, totals};
};

TEST_F(CountingSinksTest, CountsPenSamplesNotSteps) {
  for (int sample = 0; sample < 120; ++sample) {
    sinks.begin_pen_sample();
    // One to three steps per sample, as enter, down and the like produce.
    for (int step = 0; step <= sample % 3; ++step) {
      ASSERT_TRUE(sinks.pen(PenFrame{}).ok());
    }
  }
  // A frame outside any sample, such as a lift by the host, is not a new sample.
  ASSERT_TRUE(sinks.pen(PenFrame{.step = PenStep::Leave}).ok());

  EXPECT_EQ(totals.pens.load(), 120u);
  EXPECT_EQ(out.str(), "pens=1\npens=50\npens=100\n");
}

TEST_F(CountingSinksTest, CountsScrollStepsAndReportsThemPosted) {
  for (int step = 0; step < 120; ++step) {
    const Result<ScrollOutcome, SinkError> outcome = sinks.scroll(step == 0 ? 1 : 2, 1, 0);
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(outcome.value(), ScrollOutcome::Posted);
  }
  EXPECT_EQ(totals.scrolls.load(), 120u);
  EXPECT_EQ(out.str(), "scrolls=1 Ok(Posted)\nscrolls=50 Ok(Posted)\nscrolls=100 Ok(Posted)\n");
}

TEST_F(CountingSinksTest, CountsEveryKeyEvent) {
  const KeyItem enter[] = {{0x0D, 0, 0}, {0x0D, 0, 1}};
  const char16_t text[] = {u'a', u'b'};
  ASSERT_TRUE(sinks.key(true, 6).ok());
  ASSERT_TRUE(sinks.key(false, 6).ok());
  ASSERT_TRUE(sinks.modifiers(kModifierControl, 59).ok());
  ASSERT_TRUE(sinks.tap(enter).ok());
  ASSERT_TRUE(sinks.type_text(text).ok());
  ASSERT_TRUE(sinks.secondary_click(true, PenFrame{}).ok());
  EXPECT_TRUE(sinks.release_all().ok());

  EXPECT_EQ(totals.keys.load(), 1u + 1u + 1u + 2u + 4u);
  EXPECT_EQ(totals.pens.load(), 0u);
  EXPECT_EQ(out.str(), "");
}

TEST_F(CountingSinksTest, AFixedScreenWithTheCursorAtItsCentre) {
  EXPECT_EQ(sinks.screen_size(), (ScreenSize{1920, 1080}));
  EXPECT_EQ(sinks.cursor_position(), (ScreenPoint{960, 540}));
  EXPECT_EQ(sinks.held_user_modifiers(), ModifierFlags{});
  EXPECT_FALSE(sinks.is_reserved_shortcut(0x30, kModifierAlt));

  const ScreenRect screen = screen_rect(sinks.screen_size());
  EXPECT_EQ(sinks.click_position(nullptr, screen),
            (PenFrame{.x = 960, .y = 540, .abs_x = 16384, .abs_y = 16384}));
  EXPECT_EQ(sinks.scroll_position(nullptr), (ScreenPoint{960, 540}));
}

TEST(CountingSinks, CountsAndForwardsToAnInnerSink) {
  std::ostringstream out;
  HeadlessTotals totals;
  auto inner = std::make_unique<MockInputSink>();
  MockInputSink& mock = *inner;
  CountingSinks sinks(out, totals, std::move(inner));

  EXPECT_CALL(mock, begin_pen_sample());
  EXPECT_CALL(mock, pen(_)).WillOnce(Return(Err{SinkError{"pen inject 0x80070057"}}));
  EXPECT_CALL(mock, scroll(1, 3, -1)).WillOnce(Return(Err{SinkError{"SendInput 0/2"}}));
  EXPECT_CALL(mock, key(true, 6)).WillOnce(Return(Result<void, SinkError>()));
  EXPECT_CALL(mock, release_pen()).WillOnce(Return(ReleaseResult{1, 0, std::nullopt}));
  EXPECT_CALL(mock, release_keys()).WillOnce(Return(ReleaseResult{}));
  EXPECT_CALL(mock, screen_size()).WillOnce(Return(ScreenSize{2560, 1440}));
  EXPECT_CALL(mock, cursor_position()).WillOnce(Return(std::nullopt));

  sinks.begin_pen_sample();
  const Result<void, SinkError> pen = sinks.pen(PenFrame{});
  ASSERT_FALSE(pen.ok());
  EXPECT_EQ(pen.error().text, "pen inject 0x80070057");
  const Result<ScrollOutcome, SinkError> scroll = sinks.scroll(1, 3, -1);
  ASSERT_FALSE(scroll.ok());
  EXPECT_TRUE(sinks.key(true, 6).ok());
  EXPECT_EQ(sinks.release_all().pen_failures, 1u);
  EXPECT_EQ(sinks.screen_size(), (ScreenSize{2560, 1440}));
  EXPECT_EQ(sinks.cursor_position(), std::nullopt);

  // Handed over counts, whatever the inner sink made of it.
  EXPECT_EQ(totals.pens.load(), 1u);
  EXPECT_EQ(totals.scrolls.load(), 1u);
  EXPECT_EQ(totals.keys.load(), 1u);
  EXPECT_EQ(out.str(), "pens=1\nscrolls=1 Err(SinkError(\"SendInput 0/2\"))\n");
}

TEST(CountingSinks, TheProcessTotalsAreOneObject) {
  EXPECT_EQ(&headless_totals(), &headless_totals());
}

}  // namespace
}  // namespace tamrin
