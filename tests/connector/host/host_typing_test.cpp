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

// Windows cancels every pen contact on a display change, whether the primary screen changed size
// or a monitor was plugged in beside it: the stroke goes on as a new contact, never as moves of
// the cancelled one, and nothing is sent to lift what Windows already took away.
TEST_F(TypingTest, DisplayChangeCancelsThePenWhateverChanged) {
  ASSERT_TRUE(connect(1, 1));
  std::uint32_t number = 0;
  for (const ScreenSize screen : {ScreenSize{1920, 1080}, ScreenSize{2560, 1440}}) {
    SCOPED_TRACE(screen.width);
    pen(1, ++number, kContact);
    pen(1, ++number, kContact);
    sink_->clear();
    sink_->contract.cancel_contacts();
    host_->display_changed(screen);
    EXPECT_EQ(sink_->calls, std::vector<std::string>{"contacts_cancelled"});
    pen(1, ++number, kContact);
    EXPECT_EQ(sink_->steps(), (std::vector<PenStep>{PenStep::Enter, PenStep::Down}));
    EXPECT_EQ(sink_->contract.pointer(), PenContract::Pointer::InContact);
  }
}

}  // namespace
}  // namespace tamrin::test
