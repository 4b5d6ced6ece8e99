/*
 * Tests the front-app frame codec on byte images built from test::front_app, which supplies the
 * header for a type letter, plus the builders here that append each type's fields. layout_cases
 * pairs one valid frame of each inbound type with variants that each break a single rule. The
 * layout test first requires is_front_app_frame to recognise every image, then compares whether
 * decode_front_app_frame succeeds with the expected flag. Further tests check which headers count
 * as frames, the decoded field values, the identifier rule and the encoders for outbound replies.
 */
#include "core/frames/front_app_frame.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "tests/support/front_app_bytes.hpp"

namespace tamrin {
namespace {

using test::front_app;
using test::put_text;

// Takes the frame by value, so a builder's result can be extended inline without touching the
// original.
Bytes with(Bytes out, std::initializer_list<std::uint8_t> tail) {
  out.insert(out.end(), tail);
  return out;
}

// Builds an E frame: version, kind, argument and a one-byte identifier length, then the identifier
// text. The cast to a byte covers the 129-byte maximum used here.
Bytes e_frame(std::uint8_t version, std::uint8_t kind, std::uint8_t argument,
              std::string_view identifier) {
  Bytes out =
      with(front_app('E'), {version, kind, argument, static_cast<std::uint8_t>(identifier.size())});
  put_text(out, identifier);
  return out;
}

Bytes record(std::string_view first, std::string_view second, std::uint8_t reserved = 0) {
  Bytes out = with(front_app('I'), {1, reserved});
  put_le(out, 0xA1B2C3D4, 4);
  out.push_back(static_cast<std::uint8_t>(first.size()));
  out.push_back(static_cast<std::uint8_t>(second.size()));
  put_text(out, first);
  put_text(out, second);
  return out;
}

Bytes q_frame(std::uint8_t kind, std::string_view identifier) {
  Bytes out = with(front_app('Q'), {1, kind, static_cast<std::uint8_t>(identifier.size())});
  put_text(out, identifier);
  return out;
}

// Builds a W frame whose 2-byte declared length is set apart from the text written after it, so a
// case can make the two disagree or declare zero.
Bytes text_with_length(std::uint16_t declared, std::string_view text) {
  Bytes out = with(front_app('W'), {1, 0});
  put_le(out, 9, 2);
  put_le(out, declared, 2);
  put_text(out, text);
  return out;
}

struct LayoutCase {
  const char* name;
  Bytes bytes;
  bool valid;
};

// One valid frame of each kind next to the rules that break it.
std::vector<LayoutCase> layout_cases() {
  // 60 + 1 + 67 gives a 128-byte identifier, the longest accepted; one more letter gives 129,
  // which the E cases refuse.
  const std::string long_identifier = std::string(60, 'a') + "." + std::string(67, 'b');
  const std::string too_long_identifier = long_identifier + "c";
  // Among the C entries, key code 55 is refused while 53 and 64 pass, so the modifier rule is not
  // a plain range. W text may run to 246 bytes but not 247. A scroll step accepts fling velocity
  // 64 in phase 3, refuses 65, and refuses any velocity in phase 4. Each M entry changes one
  // display_geometry field from its defaults.
  return {
      {"C app launch", test::key_group(1, test::text_payload("com.example.app")), true},
      {"C app launch, identifier without a dot", test::key_group(1, test::text_payload("app")),
       false},
      {"C payload over 128", test::key_group(1, Bytes(129, 'a')), false},
      {"C length disagrees", with(test::key_group(4, {}), {0}), false},
      {"C key press", test::key_press(6, 1), true},
      {"C key press of a modifier key", test::key_press(55, 0), false},
      {"C key press code 53 is a key", test::key_press(53, 0), true},
      {"C key press code 64 is a key", test::key_press(64, 0), true},
      {"C key press code 128", test::key_press(128, 0), false},
      {"C key press modifiers 32", test::key_press(6, 32), false},
      {"C key press with a short payload", test::key_group(2, {6, 0}), false},
      {"C modifier change", test::modifier_change(31, true), true},
      {"C modifier change, pressed 2", test::key_group(3, {1, 2}), false},
      {"C secondary click", test::key_group(4, {}), true},
      {"C secondary click with payload", test::key_group(4, {0}), false},
      {"C named shortcut", test::key_group(5, test::text_payload("zoom")), true},
      {"C named shortcut, empty", test::key_group(5, {}), false},
      {"C named shortcut, 65 bytes", test::key_group(5, Bytes(65, 'a')), false},
      {"C named shortcut, bad UTF-8", test::key_group(5, {0xC3, 0x28}), false},
      {"C space hold", test::space_hold(true), true},
      {"C space hold of another key", test::space_hold(true, 48), false},
      {"C kind 7", test::key_group(7, {}), false},
      {"E", e_frame(1, 3, 15, "a.b"), true},
      {"E kind 1 with an argument", e_frame(1, 1, 1, "a.b"), false},
      {"E kind 3 argument 16", e_frame(1, 3, 16, "a.b"), false},
      {"E kind 4", e_frame(1, 4, 0, "a.b"), false},
      {"E version 2", e_frame(2, 1, 0, "a.b"), false},
      {"E longest identifier", e_frame(1, 1, 0, long_identifier), true},
      {"E identifier over 128", e_frame(1, 1, 0, too_long_identifier), false},
      {"E without identifier", e_frame(1, 1, 0, ""), false},
      {"I", record("Sketches", "1.2"), true},
      {"I empty texts", record("", ""), true},
      {"I first text 49 bytes", record(std::string(49, 'a'), ""), false},
      {"I second text 25 bytes", record("", std::string(25, 'a')), false},
      {"I reserved byte", record("a", "b", 1), false},
      {"I text with a control", record("a\nb", ""), false},
      {"J", with(front_app('J'), {1, 0}), true},
      {"J with a reserved byte set", with(front_app('J'), {1, 1}), false},
      {"J 7 bytes", with(front_app('J'), {1, 0, 0}), false},
      {"M form 1", test::display_geometry({.form = 1}), true},
      {"M form 2", test::display_geometry({.form = 2, .area = 3, .base = 1, .options = 3}), true},
      {"M form 3", test::display_geometry({.form = 3}), false},
      {"M scale 0.2", test::display_geometry({.scale = 0.2f}), false},
      {"M scale 3", test::display_geometry({.scale = 3}), true},
      {"M scale NaN", test::display_geometry({.scale = std::numeric_limits<float>::quiet_NaN()}),
       false},
      {"M width 50", test::display_geometry({.width = 50}), false},
      {"M height 8193", test::display_geometry({.height = 8193}), false},
      {"M area 4", test::display_geometry({.area = 4}), false},
      {"M base 2", test::display_geometry({.base = 2}), false},
      {"M options 4", test::display_geometry({.options = 4}), false},
      {"M relative 2", test::display_geometry({.relative = 2}), false},
      {"P", test::display_watch(true), true},
      {"P on 2", with(front_app('P'), {1, 2}), false},
      {"Q kind 1", q_frame(1, ""), true},
      {"Q kind 1 with payload", q_frame(1, "a.b"), false},
      {"Q kind 2", q_frame(2, "a.b"), true},
      {"Q kind 2 without identifier", q_frame(2, ""), false},
      {"Q kind 3", q_frame(3, ""), false},
      {"U change", test::scroll_step({.dx = 5, .dy = -0.5f}), true},
      {"U phase 0", test::scroll_step({.phase = 0}), false},
      {"U phase 5", test::scroll_step({.phase = 5}), false},
      {"U fling velocity 64", test::scroll_step({.phase = 3, .vx = 64, .vy = -64}), true},
      {"U fling velocity 65", test::scroll_step({.phase = 3, .vx = 65}), false},
      {"U velocity outside a fling", test::scroll_step({.phase = 4, .vy = 1}), false},
      {"U infinite delta", test::scroll_step({.dx = std::numeric_limits<float>::infinity()}),
       false},
      {"U position 1.5", test::scroll_step({.py = 1.5f}), false},
      {"U 37 bytes", with(test::scroll_step({}), {0}), false},
      {"W", test::text_frame("hello\tworld\n"), true},
      {"W longest text", test::text_frame(std::string(246, 'a')), true},
      {"W text of 247 bytes", test::text_frame(std::string(247, 'a')), false},
      {"W length 0", text_with_length(0, ""), false},
      {"W length disagrees", text_with_length(3, "ab"), false},
      {"W carriage return", test::text_frame("a\r\nb"), false},
      {"W noncharacter", test::text_frame("a\xEF\xBF\xBF"), false},
      {"W Enter flag 2", with(with(front_app('W'), {1, 2, 0, 0, 1, 0}), {'a'}), false},
  };
}

TEST(FrontAppFrame, LayoutRulesOfEveryType) {
  for (const LayoutCase& c : layout_cases()) {
    // Recognition is asserted first, so a case the header check misses stops the run instead of
    // passing as an expected decode refusal. On refusal, the error's debug text is appended to the
    // message.
    ASSERT_TRUE(is_front_app_frame(c.bytes)) << c.name;
    const auto decoded = decode_front_app_frame(c.bytes);
    EXPECT_EQ(decoded.ok(), c.valid)
        << c.name << (decoded.ok() ? "" : ": " + debug_text(decoded.error()));
  }
}

// T and R are the headers of the outbound replies built by the encoders below, so they are not
// inbound frames. A three-byte input, a four-byte input starting with lowercase 'c', a pen sample
// and empty input are refused too.
TEST(FrontAppFrame, OnlyInboundTypesAreFrames) {
  struct Case {
    Bytes bytes;
    bool frame;
  };
  const Case cases[] = {
      {front_app('C'), true},
      {front_app('W'), true},
      {front_app('T'), false},
      {front_app('R'), false},
      {Bytes{'C', 'T', 'N'}, false},
      {test::sample_wire({}), false},
      {Bytes{}, false},
      {Bytes{'c', 'T', 'N', 'L'}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_front_app_frame(c.bytes), c.frame) << c.bytes.size();
}

TEST(FrontAppFrame, DecodesFields) {
  const auto press = decode_front_app_frame(test::key_press(6, 3));
  ASSERT_TRUE(press.ok());
  EXPECT_EQ(std::get<KeyPress>(std::get<KeyCommand>(*press)), (KeyPress{6, 3}));

  // A form 1 frame decodes with area and base 0 and options 3, whatever relative, scale and size
  // it carries.
  const auto form1 = decode_front_app_frame(
      test::display_geometry({.form = 1, .relative = 1, .scale = 2, .width = 800, .height = 600}));
  ASSERT_TRUE(form1.ok());
  const auto& geometry = std::get<DisplayGeometry>(*form1);
  EXPECT_TRUE(geometry.relative);
  EXPECT_EQ(geometry.area_selector, 0);
  EXPECT_EQ(geometry.base_choice, 0);
  EXPECT_EQ(geometry.options, 3);  // form 1 keeps the aspect and accelerates
  EXPECT_EQ(geometry.scale, 2);
  EXPECT_EQ(geometry.width, 800);

  const auto step =
      decode_front_app_frame(test::scroll_step({.gesture = 9, .sequence = 70000, .dx = -3}));
  ASSERT_TRUE(step.ok());
  EXPECT_EQ(std::get<ScrollStep>(*step).gesture, 9);
  EXPECT_EQ(std::get<ScrollStep>(*step).sequence, 70000u);
  EXPECT_EQ(std::get<ScrollStep>(*step).delta_x, -1);  // clamped

  // text_frame's number and flag come back as the TextFrame fields in the order {flag, number,
  // text}.
  const auto text = decode_front_app_frame(test::text_frame("hi", 513, true));
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(std::get<TextFrame>(*text), (TextFrame{true, 513, "hi"}));
}

TEST(FrontAppFrame, Identifiers) {
  struct Case {
    const char* identifier;
    bool valid;
  };
  // From these cases, an identifier needs at least one dot and no empty segment before, between or
  // after dots. Letters, digits and hyphens pass, but underscore and space do not.
  const Case cases[] = {
      {"com.example.App-2", true},
      {"a.b", true},
      {"nodot", false},
      {".a", false},
      {"a.", false},
      {"a..b", false},
      {"a.b_c", false},
      {"a.b c", false},
      {"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_valid_identifier(c.identifier), c.valid) << c.identifier;
}

TEST(FrontAppFrame, EncodesAnswers) {
  // A display reply is the T header, then bytes 1, 1, 3, 0, then width and height as 32-bit
  // floats, matching DisplayReply{true, 3, 1920, 1080}.
  Bytes reply = front_app('T');
  reply.insert(reply.end(), {1, 1, 3, 0});
  put_f32(reply, 1920);
  put_f32(reply, 1080);
  EXPECT_EQ(encode_display_reply({true, 3, 1920, 1080}), reply);

  // encode_reply puts an F header and bytes 1, 16 before the whole T frame; with no reply it
  // writes 1, 0 and nothing more.
  Bytes watch = with(front_app('F'), {1, 16});
  watch.insert(watch.end(), reply.begin(), reply.end());
  EXPECT_EQ(encode_reply(DisplayReply{true, 3, 1920, 1080}), watch);
  EXPECT_EQ(encode_reply(std::nullopt), with(front_app('F'), {1, 0}));

  // The Busy code is written as 3, followed by the 16-bit value 0x0102 low byte first.
  EXPECT_EQ(encode_text_answer(TextAnswerCode::Busy, 0x0102),
            with(front_app('R'), {1, 3, 0x02, 0x01}));
  EXPECT_EQ(encode_away_notice(2), with(front_app('B'), {1, 2, 0}));
}

}  // namespace
}  // namespace tamrin
