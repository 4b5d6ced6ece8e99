// The tray's typing step and display change on the host: when queued texts are typed, when they
// are dropped and answered with code 7, and what a new screen size does to held input.
#include <gtest/gtest.h>

#include <chrono>

#include "tests/connector/host/host_fixture.hpp"

namespace tamrin::test {
namespace {

using namespace std::chrono_literals;

class TypingTest : public HostTest {};

TEST_F(TypingTest, TypingWaitsForASafeMomentAndDropsTheTextOtherwise) {
  struct Case {
    const char* what;
    bool desktop_allows = true;
    ModifierFlags user;
    // The pen of the text's link went down after the text was queued.
    bool pen_down = false;
    bool typed;
  };
  const Case cases[] = {
      {"all clear", true, {}, false, true},
      {"the user holds Shift", true, {false, false, true}, false, true},
      {"the user holds Ctrl", true, {true, false, false}, false, false},
      {"the user holds Alt", true, {false, true, false}, false, false},
      {"the desktop is away", false, {}, false, false},
      {"the pen is down", true, {}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rebuild();
    ASSERT_TRUE(connect(1, 1));
    frame(1, text_frame("hi", 4));
    if (c.pen_down)
      pen(1, 1, kContact);
    links_->events.clear();
    sink_->clear();
    sink_->user_modifiers = c.user;

    host_->typing_step(c.desktop_allows);
    EXPECT_EQ(!sink_->calls_starting("type_text").empty(), c.typed);
    host_->tick();
    if (c.typed) {
      EXPECT_TRUE(links_->sent_to(1).empty());
    } else {
      EXPECT_EQ(links_->sent_to(1),
                (std::vector<Bytes>{encode_text_answer(TextAnswerCode::Dropped, 4)}));
    }
  }
}

TEST_F(TypingTest, PiecesGoFourAtATimeAtTheTypingPace) {
  ASSERT_TRUE(connect(1, 1));
  frame(1, text_frame("abcdef", 1));
  sink_->clear();

  // Due at once: four pieces, then the next step is 16 ms away.
  EXPECT_EQ(host_->typing_step(true), 16ms);
  EXPECT_EQ(sink_->calls_starting("type_text").size(), 4u);
  advance_ms(5);
  EXPECT_EQ(host_->typing_step(true), 11ms) << "not due yet";
  EXPECT_EQ(sink_->calls_starting("type_text").size(), 4u);
  advance_ms(11);
  // The rest, and an empty queue sleeps the longest.
  EXPECT_EQ(host_->typing_step(true), 50ms);
  EXPECT_EQ(sink_->calls_starting("type_text").size(), 6u);
  EXPECT_EQ(host_->typing_step(true), 50ms);
}

TEST_F(TypingTest, SinkFailureDropsTheQueue) {
  ASSERT_TRUE(connect(1, 1));
  frame(1, text_frame("abc", 2));
  // Past the text limiter's shortest interval.
  advance_ms(250);
  frame(1, text_frame("def", 3));
  links_->events.clear();
  sink_->failing.insert("type_text");
  take_logs();

  host_->typing_step(true);
  host_->tick();
  EXPECT_EQ(links_->sent_to(1),
            (std::vector<Bytes>{encode_text_answer(TextAnswerCode::Dropped, 2),
                                encode_text_answer(TextAnswerCode::Dropped, 3)}));
  const auto logs = take_logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].rfind("warning typing stopped: ", 0), 0u) << logs[0];
}

TEST_F(TypingTest, DisplayChangeToANewSizeLiftsThePenAndTheSameSizeChangesNothing) {
  ASSERT_TRUE(connect(1, 1));
  pen(1, 1, kContact);
  sink_->clear();

  host_->display_changed({1920, 1080});
  EXPECT_TRUE(sink_->calls_starting("release").empty());

  host_->display_changed({2560, 1440});
  EXPECT_EQ(sink_->calls_starting("release_pen").size(), 1u);
  // The next contact starts afresh on the new screen: a new approach, not a drag.
  sink_->clear();
  pen(1, 2, kContact);
  const auto pens = sink_->calls_starting("pen");
  ASSERT_FALSE(pens.empty());
  EXPECT_NE(pens.front().find("Enter"), std::string::npos) << pens.front();
}

}  // namespace
}  // namespace tamrin::test
