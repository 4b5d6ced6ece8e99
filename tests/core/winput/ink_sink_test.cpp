#include "core/winput/ink_sink.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/recording_ink_calls.hpp"

namespace tamrin {
namespace {

using test::InkCallLog;
using test::RecordingInkCalls;

PenFrame frame(PenStep step, double x, double y, bool eraser = false, double pressure = 0.5) {
  return PenFrame{.x = x, .y = y, .pressure = pressure, .step = step, .eraser = eraser};
}

InputRecord key_record(std::uint16_t vk, bool extended, bool up) {
  return key_input(KeyItem{vk, static_cast<std::uint8_t>(extended), static_cast<std::uint8_t>(up)},
                   static_cast<std::uint16_t>(vk + 0x100));
}

class InkSinkTest : public ::testing::Test {
 protected:
  InkSinkTest()
      : sink(std::make_unique<InkSink>(std::make_unique<RecordingInkCalls>(log),
                                       ScreenSize{1920, 1080})) {}

  std::vector<std::uint32_t> frame_ids() const {
    std::vector<std::uint32_t> ids;
    for (const auto& injection : log.injections)
      ids.push_back(injection.frame_id);
    return ids;
  }

  InkCallLog log;
  std::unique_ptr<InkSink> sink;
};

TEST_F(InkSinkTest, EraserIsFixedAtEnter) {
  ASSERT_TRUE(sink->pen(frame(PenStep::Enter, 1, 1, true)).ok());
  ASSERT_TRUE(sink->pen(frame(PenStep::Down, 1, 1, false)).ok());
  ASSERT_TRUE(sink->pen(frame(PenStep::Up, 1, 1, false)).ok());
  ASSERT_TRUE(sink->pen(frame(PenStep::Leave, 1, 1, true)).ok());
  ASSERT_TRUE(sink->pen(frame(PenStep::Enter, 1, 1, false)).ok());
  ASSERT_TRUE(sink->pen(frame(PenStep::Hover, 1, 1, true)).ok());
  std::vector<std::uint32_t> pen_flags;
  for (const auto& injection : log.injections)
    pen_flags.push_back(injection.record.pen_flags);
  EXPECT_EQ(pen_flags,
            (std::vector<std::uint32_t>{kPenFlagInverted, kPenFlagInverted | kPenFlagEraser,
                                        kPenFlagInverted, kPenFlagInverted, 0, 0}));
  EXPECT_EQ(frame_ids(), (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6}));
}

TEST_F(InkSinkTest, ARefusedRecordEndsTheContactAndUsesAFrameId) {
  log.inject_failures = {87};
  const auto failed = sink->pen(frame(PenStep::Enter, 1, 1, true));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text, "pen inject 0x80070057");
  // The eraser was not fixed by the failed Enter.
  ASSERT_TRUE(sink->pen(frame(PenStep::Down, 3, 4)).ok());
  EXPECT_EQ(log.injections[1].record.pen_flags, 0u);
  EXPECT_EQ(frame_ids(), (std::vector<std::uint32_t>{1, 2}));

  // Windows cancels the contact when it refuses a record, so there is nothing left to lift.
  log.inject_failures = {5};
  EXPECT_EQ(sink->pen(frame(PenStep::Drag, 7, 8)).error().text, "pen inject 0x80070005");
  log.injections.clear();
  EXPECT_TRUE(sink->release_pen().ok());
  EXPECT_TRUE(log.injections.empty());
  // Carrying on the ended contact is not even tried: Windows would refuse it.
  EXPECT_EQ(sink->pen(frame(PenStep::Drag, 9, 9)).error().text, "pen contact ended");
  EXPECT_EQ(sink->pen(frame(PenStep::Hover, 9, 9)).error().text, "pen contact ended");
  EXPECT_TRUE(log.injections.empty());
}

TEST_F(InkSinkTest, NotReadyIsTriedAgainAndThenLeavesTheContactAsItWas) {
  ASSERT_TRUE(sink->pen(frame(PenStep::Down, 3, 4)).ok());
  log.inject_failures = {21};
  ASSERT_TRUE(sink->pen(frame(PenStep::Drag, 5, 6)).ok());
  ASSERT_EQ(log.injections.size(), 3u);
  EXPECT_EQ(log.injections[2].record, log.injections[1].record) << "the same record again";
  EXPECT_EQ(log.injections[2].frame_id, log.injections[1].frame_id);
  EXPECT_GT(log.injections[2].performance_count, log.injections[1].performance_count);

  // Never taken: the pen is still down where it was, and the release lifts it there.
  log.inject_failures = {21, 21, 21};
  EXPECT_EQ(sink->pen(frame(PenStep::Drag, 9, 9)).error().text, "pen inject 0x80070015");
  log.injections.clear();
  EXPECT_TRUE(sink->release_pen().ok());
  ASSERT_EQ(log.injections.size(), 2u);
  EXPECT_EQ(log.injections[0].record.pointer_flags, 0x00040002u);
  EXPECT_EQ(log.injections[0].record.x, 5);
}

TEST_F(InkSinkTest, StampsRiseInStepsOfATenthOfAMillisecondAndNeverAheadOfTheCounter) {
  log.counter_step = 20;  // 2 µs between readings: a burst of records
  for (int i = 0; i < 6; ++i)
    ASSERT_TRUE(sink->pen(frame(i == 0 ? PenStep::Down : PenStep::Drag, i, 1)).ok());
  for (std::size_t i = 1; i < log.injections.size(); ++i) {
    EXPECT_GE(log.injections[i].performance_count, log.injections[i - 1].performance_count + 1000);
    EXPECT_LE(log.injections[i].performance_count, log.counter);
  }
}

TEST_F(InkSinkTest, UpAndLeaveStayWhereTheLastRecordWas) {
  ASSERT_TRUE(sink->pen(frame(PenStep::Enter, 1, 1)).ok());
  ASSERT_TRUE(sink->pen(frame(PenStep::Down, 1, 1)).ok());
  ASSERT_TRUE(sink->pen(frame(PenStep::Drag, 5, 6)).ok());
  ASSERT_TRUE(sink->pen(frame(PenStep::Up, 9, 9)).ok());
  ASSERT_TRUE(sink->pen(frame(PenStep::Hover, 12, 13)).ok());
  ASSERT_TRUE(sink->pen(frame(PenStep::Leave, 20, 20)).ok());
  std::vector<std::pair<std::int32_t, std::int32_t>> at;
  for (const auto& injection : log.injections)
    at.emplace_back(injection.record.x, injection.record.y);
  EXPECT_EQ(at, (std::vector<std::pair<std::int32_t, std::int32_t>>{
                    {1, 1}, {1, 1}, {5, 6}, {5, 6}, {12, 13}, {12, 13}}));
}

TEST_F(InkSinkTest, LocationsCountFromTheVirtualScreenCorner) {
  log.desktop = VirtualScreen{-1920, -200, 3840, 1280};
  ASSERT_TRUE(sink->pen(frame(PenStep::Enter, 10, 20)).ok());
  EXPECT_EQ(log.injections[0].record.x, 1930);
  EXPECT_EQ(log.injections[0].record.y, 220);
}

TEST_F(InkSinkTest, RepeatedRefusalsMakeTheDeviceAgain) {
  log.inject_failures = {87, 87};
  EXPECT_FALSE(sink->pen(frame(PenStep::Enter, 1, 1)).ok());
  EXPECT_FALSE(sink->pen(frame(PenStep::Enter, 1, 1)).ok());
  EXPECT_EQ(log.renewals, 0);
  ASSERT_TRUE(sink->pen(frame(PenStep::Enter, 1, 1)).ok());
  log.inject_failures = {87, 87, 87};
  for (int i = 0; i < 3; ++i)
    EXPECT_FALSE(sink->pen(frame(PenStep::Enter, 1, 1)).ok());
  EXPECT_EQ(log.renewals, 1) << "three in a row";

  // A device that is gone is made again too, and a failed renewal is named.
  log.inject_failures = {6, 6, 6};
  log.renew_failure = 8;
  EXPECT_FALSE(sink->pen(frame(PenStep::Enter, 1, 1)).ok());
  EXPECT_FALSE(sink->pen(frame(PenStep::Enter, 1, 1)).ok());
  EXPECT_EQ(sink->pen(frame(PenStep::Enter, 1, 1)).error().text,
            "pen inject 0x80070006; pen device 0x80070008");
  EXPECT_EQ(log.renewals, 2);
}

TEST_F(InkSinkTest, ALiftRefusedByWindowsHasLiftedThePen) {
  ASSERT_TRUE(sink->pen(frame(PenStep::Down, 1, 1)).ok());
  log.inject_failures = {87};
  EXPECT_TRUE(sink->release_pen().ok());
  log.injections.clear();
  EXPECT_TRUE(sink->release_pen().ok());
  EXPECT_TRUE(log.injections.empty()) << "nothing is left to lift";
}

TEST_F(InkSinkTest, ReleaseLiftsFromWhatWasLastInjected) {
  struct Case {
    std::string name;
    std::vector<PenStep> steps;
    std::vector<std::uint32_t> lift_flags;
  };
  const std::vector<Case> cases = {
      {"fresh sink", {}, {}},
      {"after a drag: up, then leave",
       {PenStep::Enter, PenStep::Down, PenStep::Drag},
       {0x00040002, 0x00020000}},
      {"after a hover: only leave", {PenStep::Enter, PenStep::Hover}, {0x00020000}},
      {"after a leave: nothing", {PenStep::Enter, PenStep::Leave}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InkCallLog calls;
    InkSink fresh(std::make_unique<RecordingInkCalls>(calls), {1920, 1080});
    double x = 100;
    for (PenStep step : c.steps)
      ASSERT_TRUE(fresh.pen(frame(step, x++, 50, true, 0.8)).ok());
    calls.injections.clear();
    EXPECT_TRUE(fresh.release_pen().ok());
    std::vector<std::uint32_t> flags;
    for (const auto& injection : calls.injections) {
      flags.push_back(injection.record.pointer_flags);
      EXPECT_EQ(injection.record.x, x - 1);
      EXPECT_EQ(injection.record.pressure, 0u);
      // The eraser end stays inverted up to its leave.
      EXPECT_EQ(injection.record.pen_flags, kPenFlagInverted);
    }
    EXPECT_EQ(flags, c.lift_flags);
    calls.injections.clear();
    EXPECT_TRUE(fresh.release_pen().ok());
    EXPECT_TRUE(calls.injections.empty()) << "a lifted pen is not lifted again";
  }
}

TEST_F(InkSinkTest, LiftStopsAtTheFirstFailureAndStaysDueUntilItSucceeds) {
  ASSERT_TRUE(sink->pen(frame(PenStep::Down, 1, 1)).ok());
  log.injections.clear();
  log.inject_failures = {21, 21, 21};
  const ReleaseResult failed = sink->release_pen();
  EXPECT_EQ(failed.pen_failures, 1u);
  EXPECT_EQ(failed.last_error, SinkError{"pen inject 0x80070015"});
  EXPECT_EQ(log.injections.size(), 3u) << "the up, tried three times; no leave after it";
  log.injections.clear();
  EXPECT_TRUE(sink->release_pen().ok());
  EXPECT_EQ(log.injections.size(), 2u);
}

TEST_F(InkSinkTest, SecondaryClick) {
  // Hovering: the click comes down where the pen is and hovers again there.
  ASSERT_TRUE(sink->pen(frame(PenStep::Enter, 1, 1)).ok());
  ASSERT_TRUE(sink->secondary_click(true, frame(PenStep::Hover, 9, 9, false, 0)).ok());
  ASSERT_TRUE(sink->secondary_click(false, frame(PenStep::Hover, 9, 9)).ok());
  EXPECT_EQ(log.injections[1].record.pointer_flags, 0x00010026u);
  EXPECT_EQ(log.injections[1].record.pressure, 512u) << "a contact has pressure";
  EXPECT_EQ(log.injections[2].record.pointer_flags, 0x00040002u);
  log.injections.clear();
  EXPECT_TRUE(sink->release_pen().ok());
  ASSERT_EQ(log.injections.size(), 1u) << "still only hovering";
  EXPECT_EQ(log.injections[0].record.x, 9);

  // Away from the screen: the click ends the pointer, leaving no hover behind.
  log.injections.clear();
  ASSERT_TRUE(sink->secondary_click(true, frame(PenStep::Hover, 4, 4)).ok());
  ASSERT_TRUE(sink->secondary_click(false, frame(PenStep::Hover, 4, 4)).ok());
  EXPECT_EQ(log.injections[1].record.pointer_flags, 0x00040000u);
  log.injections.clear();
  EXPECT_TRUE(sink->release_pen().ok());
  EXPECT_TRUE(log.injections.empty());
}

TEST_F(InkSinkTest, Keys) {
  ASSERT_TRUE(sink->key(true, 0x00).ok());
  ASSERT_TRUE(sink->key(true, 0x7B).ok());
  EXPECT_EQ(log.batches, (std::vector<std::vector<InputRecord>>{{key_record('A', false, false)},
                                                                {key_record(0x25, true, false)}}));
  EXPECT_EQ(log.batches[1][0].flags, kKeyEventExtendedKey);
  EXPECT_EQ(log.batches[0][0].extra_info, 0x544D524Eu);

  for (std::uint16_t code : {0x37, 0x7F}) {
    EXPECT_EQ(sink->key(true, code).error().text, "no Windows key");
  }
  EXPECT_EQ(log.batches.size(), 2u);

  ASSERT_TRUE(sink->key(false, 0x00).ok());
  EXPECT_EQ(log.batches.back(), std::vector<InputRecord>{key_record('A', false, true)});
  log.batches.clear();
  EXPECT_TRUE(sink->release_keys().ok());
  EXPECT_EQ(log.batches, (std::vector<std::vector<InputRecord>>{{key_record(0x25, true, true)}}))
      << "only Left is still held";
}

TEST_F(InkSinkTest, FailedKeySendsStayHeld) {
  log.send_counts = {0};
  EXPECT_EQ(sink->key(true, 0x00).error().text, "SendInput 0/1");
  ASSERT_TRUE(sink->key(true, 0x01).ok());
  log.send_counts = {0};
  EXPECT_FALSE(sink->key(false, 0x01).ok());
  log.batches.clear();
  // Both stay held; the first release fails and is kept for the next attempt.
  log.send_counts = {0};
  const ReleaseResult first = sink->release_keys();
  EXPECT_EQ(first.key_failures, 1u);
  EXPECT_EQ(first.last_error, SinkError{"SendInput 0/1"});
  EXPECT_EQ(log.batches, (std::vector<std::vector<InputRecord>>{{key_record('A', false, true)},
                                                                {key_record('S', false, true)}}));
  log.batches.clear();
  EXPECT_TRUE(sink->release_keys().ok());
  EXPECT_EQ(log.batches, (std::vector<std::vector<InputRecord>>{{key_record('A', false, true)}}));
}

TEST_F(InkSinkTest, ModifiersFollowTheMask) {
  const InputRecord ctrl_down = key_record(0xA2, false, false),
                    ctrl_up = key_record(0xA2, false, true),
                    alt_down = key_record(0xA4, false, false),
                    alt_up = key_record(0xA4, false, true),
                    shift_down = key_record(0xA0, false, false),
                    shift_up = key_record(0xA0, false, true);
  ASSERT_TRUE(sink->modifiers(0x09, 0x37).ok());
  ASSERT_TRUE(sink->modifiers(0x06, 0x3A).ok());
  ASSERT_TRUE(sink->modifiers(0x06, 0x38).ok());
  EXPECT_EQ(sink->modifiers(0x01, kFunctionModifierKey).error().text, "fn has no Windows key");
  ASSERT_TRUE(sink->modifiers(0x08, 0x37).ok());
  EXPECT_EQ(log.batches, (std::vector<std::vector<InputRecord>>{
                             {ctrl_down},
                             {ctrl_up, alt_down, shift_down},
                             {shift_up, alt_up, ctrl_down},
                         }))
      << "nothing is sent when the held modifiers already match";

  // A failed change marks everything that may have gone down as held.
  log.batches.clear();
  log.send_counts = {1};
  EXPECT_EQ(sink->modifiers(0x02, 0x38).error().text, "SendInput 1/2");
  const ReleaseResult released = sink->release_keys();
  EXPECT_TRUE(released.ok());
  EXPECT_EQ(log.batches.back(), (std::vector<InputRecord>{shift_up, ctrl_up}));
}

TEST_F(InkSinkTest, ReleaseKeysSendsEachKeyAloneThenTheModifiers) {
  ASSERT_TRUE(sink->key(true, 0x00).ok());
  ASSERT_TRUE(sink->key(true, 0x7B).ok());
  ASSERT_TRUE(sink->modifiers(0x01, 0x3B).ok());
  log.batches.clear();
  EXPECT_TRUE(sink->release_all().ok());
  EXPECT_EQ(log.batches, (std::vector<std::vector<InputRecord>>{{key_record(0x25, true, true)},
                                                                {key_record('A', false, true)},
                                                                {key_record(0xA2, false, true)}}));

  // Failed modifier releases count one each and stay held.
  ASSERT_TRUE(sink->modifiers(0x07, 0x3B).ok());
  log.send_counts = {0};
  const ReleaseResult failed = sink->release_keys();
  EXPECT_EQ(failed.key_failures, 3u);
  EXPECT_EQ(failed.last_error, SinkError{"SendInput 0/3"});
  log.batches.clear();
  EXPECT_TRUE(sink->release_keys().ok());
  EXPECT_EQ(log.batches.size(), 1u);
  EXPECT_EQ(log.batches[0].size(), 3u);
}

TEST_F(InkSinkTest, WheelKeepsRemaindersWithinAGesture) {
  struct Step {
    std::uint8_t phase;
    std::int32_t vertical, horizontal;
    std::vector<InputRecord> sent;  // empty: Skipped
  };
  const auto wheel = [](std::int32_t delta) { return wheel_inputs(delta, 0)[0]; };
  const auto hwheel = [](std::int32_t delta) { return wheel_inputs(0, delta)[0]; };
  const std::vector<Step> steps = {
      {1, 1, 0, {wheel(2)}},   {2, 1, 0, {wheel(3)}},
      {2, 1, 0, {wheel(2)}},   {2, 0, 0, {}},
      {1, 0, 1, {hwheel(-2)}}, {2, 0, 1, {hwheel(-3)}},
      {1, -1, 0, {wheel(-2)}},  // a new gesture drops the remainder
      {2, 0, 0, {}},            // -0.5 is not a whole unit
      {2, -1, 0, {wheel(-3)}}, {1, 2, -2, {wheel(5), hwheel(5)}},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    log.batches.clear();
    const auto outcome = sink->scroll(steps[i].phase, steps[i].vertical, steps[i].horizontal);
    ASSERT_TRUE(outcome.ok());
    if (steps[i].sent.empty()) {
      EXPECT_EQ(outcome.value(), ScrollOutcome::Skipped);
      EXPECT_TRUE(log.batches.empty());
    } else {
      EXPECT_EQ(outcome.value(), ScrollOutcome::Posted);
      ASSERT_EQ(log.batches.size(), 1u);
      EXPECT_EQ(log.batches[0], steps[i].sent);
    }
  }
  EXPECT_EQ(wheel(2), (InputRecord{InputKind::Mouse, 0, 0, 2, kMouseEventWheel, kInputMarker}));
  log.send_counts = {1};
  EXPECT_EQ(sink->scroll(1, 1, 1).error().text, "SendInput 1/2");
  // Far past the 32-bit range the delta saturates instead of wrapping.
  log.batches.clear();
  ASSERT_TRUE(sink->scroll(1, 2147483647, 0).ok());
  EXPECT_EQ(log.batches[0][0].wheel_delta, 2147483647);
}

TEST_F(InkSinkTest, TextAndTaps) {
  ASSERT_TRUE(sink->type_text(std::u16string_view(u"a\U0001F600")).ok());
  ASSERT_TRUE(sink->type_text({}).ok());
  ASSERT_EQ(log.batches.size(), 1u);
  const std::vector<InputRecord>& text = log.batches[0];
  ASSERT_EQ(text.size(), 6u);
  EXPECT_EQ(text[0],
            (InputRecord{InputKind::Keyboard, 0, u'a', 0, kKeyEventUnicode, kInputMarker}));
  EXPECT_EQ(text[1].flags, kKeyEventUnicode | kKeyEventKeyUp);
  EXPECT_EQ(text[2].scan, 0xD83D) << "surrogates go one unit at a time";
  EXPECT_EQ(text[4].scan, 0xDE00);

  const std::vector<KeyItem> enter = {{0x0D, 0, 0}, {0x0D, 0, 1}};
  ASSERT_TRUE(sink->tap(enter).ok());
  EXPECT_EQ(log.batches[1], (std::vector<InputRecord>{key_record(0x0D, false, false),
                                                      key_record(0x0D, false, true)}));
  log.batches.clear();
  EXPECT_TRUE(sink->release_keys().ok());
  EXPECT_TRUE(log.batches.empty()) << "taps hold nothing";
}

TEST_F(InkSinkTest, HeldUserModifiers) {
  struct Case {
    std::set<std::uint16_t> down;
    std::uint32_t sink_mask;
    ModifierFlags user;
  };
  const std::vector<Case> cases = {
      {{}, 0, {}},
      {{0xA3}, 0, {true, false, false}},
      {{0xA2}, 0, {true, false, false}},
      {{0xA2}, 0x01, {false, false, false}},  // the sink's own left Ctrl
      {{0xA2, 0xA3}, 0x01, {true, false, false}},
      {{0xA4, 0xA1}, 0x04, {false, false, true}},
      {{0xA5, 0xA0}, 0, {false, true, true}},
  };
  for (const Case& c : cases) {
    InkCallLog calls;
    calls.keys_down = c.down;
    InkSink fresh(std::make_unique<RecordingInkCalls>(calls), {1920, 1080});
    ASSERT_TRUE(fresh.modifiers(c.sink_mask, 0x3B).ok());
    EXPECT_EQ(fresh.held_user_modifiers(), c.user) << "sink mask " << c.sink_mask;
  }
}

TEST_F(InkSinkTest, PositionsComeFromTheCursor) {
  log.cursor = ScreenPoint{-50, 2000};
  const std::optional<PenFrame> click = sink->click_position(nullptr, {0, 0, 1920, 1080});
  ASSERT_TRUE(click);
  EXPECT_EQ(*click, (PenFrame{.x = 0, .y = 1079, .abs_x = 0, .abs_y = 32737}));
  EXPECT_EQ(sink->scroll_position(nullptr), (ScreenPoint{-50, 2000}));
  EXPECT_EQ(sink->screen_size(), (ScreenSize{1920, 1080}));
  log.cursor.reset();
  EXPECT_EQ(sink->click_position(nullptr, {0, 0, 1920, 1080}), std::nullopt);
}

TEST_F(InkSinkTest, DestroyingReleasesEverythingBeforeTheDeviceGoes) {
  ASSERT_TRUE(sink->pen(frame(PenStep::Down, 1, 1)).ok());
  ASSERT_TRUE(sink->key(true, 0x00).ok());
  ASSERT_TRUE(sink->modifiers(0x02, 0x38).ok());
  log.injections.clear();
  log.batches.clear();
  sink.reset();
  EXPECT_TRUE(log.destroyed);
  EXPECT_EQ(log.injections.size(), 2u);
  EXPECT_EQ(log.batches, (std::vector<std::vector<InputRecord>>{{key_record('A', false, true)},
                                                                {key_record(0xA0, false, true)}}));
}

}  // namespace
}  // namespace tamrin
