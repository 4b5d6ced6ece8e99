// The iPad's front-app frames read by the connector's decoder, and the connector's answers read
// by the iPad's printer.
#include "tools/tamrin-padsim/front_app_encoding.hpp"

#include <gtest/gtest.h>

#include "tools/tamrin-padsim/answer_frames.hpp"

namespace tamrin::padsim {
namespace {

// Decodes a frame the way the connector would. It first checks that the frame is recognised as a
// front-app frame. On a decode failure it records the error text and returns a default
// FrontAppFrame, so the calling test still reaches its own checks.
FrontAppFrame decoded(const Bytes& frame) {
  EXPECT_TRUE(is_front_app_frame(frame));
  auto result = decode_front_app_frame(frame);
  EXPECT_TRUE(result) << (result ? "" : debug_text(result.error()));
  return result ? result.value() : FrontAppFrame{};
}

TEST(FrontAppEncoding, FramesDecodeAsTheConnectorReadsThem) {
  // The plan's values go through the iPad's encoder and the connector's decoder. The checks below
  // pin which decoded field each plan value lands in, so a swapped field in either encoder or
  // decoder shows up here.
  const GeometryPlan plan{true, 2, 1, 1.5f, 1024, 768, 3};
  const auto geometry = std::get<DisplayGeometry>(decoded(display_geometry_frame(plan)));
  EXPECT_EQ(geometry.form, 2);
  EXPECT_TRUE(geometry.relative);
  EXPECT_EQ(geometry.area_selector, 2);
  EXPECT_EQ(geometry.base_choice, 1);
  EXPECT_EQ(geometry.options, 3);
  EXPECT_EQ(geometry.scale, 1.5f);
  EXPECT_EQ(geometry.width, 1024);
  EXPECT_EQ(geometry.height, 768);

  // The undo key code and modifiers must reach the connector as key 6 with modifier 1.
  EXPECT_EQ(std::get<KeyPress>(
                std::get<KeyCommand>(decoded(key_press_frame(kUndoKeyCode, kUndoModifiers)))),
            (KeyPress{6, 1}));
  // The tab inside the text, the 9 and the flag all survive the round trip.
  EXPECT_EQ(std::get<TextFrame>(decoded(text_frame("a\tb", 9, true))),
            (TextFrame{true, 9, "a\tb"}));
  EXPECT_EQ(std::get<DisplayWatch>(decoded(display_watch_frame(true))).on, true);
  EXPECT_TRUE(std::holds_alternative<AwayWatch>(decoded(away_watch_frame())));
}

TEST(FrontAppEncoding, ScrollGestureBeginsChangesAndFlings) {
  // Gesture 4, starting at sequence 10. It yields five steps that open with Begin and close with
  // Fling.
  const auto steps = make_scroll_gesture({4, 10, 3, 0.1f, -0.2f, 2, -12});
  ASSERT_EQ(steps.size(), 5u);
  EXPECT_EQ(steps.front().phase, ScrollPhase::Begin);
  EXPECT_EQ(steps.back().phase, ScrollPhase::Fling);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const auto step = std::get<ScrollStep>(decoded(scroll_step_frame(steps[i])));
    EXPECT_EQ(step, steps[i]);
    EXPECT_EQ(step.gesture, 4);
    // Sequences count up by one from the first: 10, 11, 12, 13, 14.
    EXPECT_EQ(step.sequence, 10 + i);
    // Velocities only on the fling, as the connector requires.
    EXPECT_EQ(step.velocity_y != 0, step.phase == ScrollPhase::Fling);
  }
}

TEST(AnswerFrames, ConnectorAnswersPrintAsStableLines) {
  const DisplayReply reply{false, 1, 3840, 2160};
  struct Case {
    Bytes frame;
    std::string line;
  };
  // Each well-formed answer prints as one fixed line. The last three byte strings are not
  // well-formed answers, one of them only two bytes long. They print as "frame malformed" followed
  // by every byte in lowercase hex.
  const Case cases[] = {
      {encode_display_reply(reply), "frame T relative=0 mode=1 width=3840 height=2160"},
      {encode_reply(reply), "frame F T relative=0 mode=1 width=3840 height=2160"},
      {encode_reply(std::nullopt), "frame F empty"},
      {encode_text_answer(TextAnswerCode::Busy, 513), "frame R code=3 chunk=513"},
      {encode_away_notice(2), "frame B away=2"},
      {Bytes{0x52, 0x54, 0x4E, 0x4C, 1, 1}, "frame malformed hex=52544e4c0101"},
      {Bytes{0x5A, 0x54, 0x4E, 0x4C, 1, 0, 0}, "frame malformed hex=5a544e4c010000"},
      {Bytes{1, 2}, "frame malformed hex=0102"},
  };
  // A line that changes for the same bytes breaks this comparison.
  for (const Case& test : cases)
    EXPECT_EQ(describe_connector_frame(test.frame), test.line);
}

}  // namespace
}  // namespace tamrin::padsim
