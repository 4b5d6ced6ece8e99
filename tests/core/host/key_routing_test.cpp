/*
 * Checks how FrameHandling routes key frames to the fake sink: which presses pass, how modifiers
 * are set around a press and restored to what the iPad holds, and the press limiter. It also
 * covers space holds, handing held keys from one link to another, secondary clicks and named
 * shortcuts. The sink records each call as a string, so tests compare exact call sequences.
 * Failures are simulated through sink.failing, and state is read from handling.input.keys.
 */
#include "core/host/key_routing.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/frame_handling_fixture.hpp"

namespace tamrin {
namespace {

using Calls = std::vector<std::string>;

constexpr std::uint8_t kHover = 0;
constexpr std::uint8_t kContact = 1;

class KeyRoutingTest : public test::FrameHandlingFixture {};

TEST_F(KeyRoutingTest, OnlyUndoAndRedoArePressed) {
  struct Case {
    const char* name;
    std::uint16_t key_code;
    std::uint8_t modifiers;
    Calls calls;
  };
  // An accepted press sets the case's modifiers, presses and releases the key, then sets modifiers
  // back; the three refused cases make no sink call at all.
  const Case cases[] = {
      {"undo", 6, 1, {"modifiers 1 changed 0", "key down 6", "key up 6", "modifiers 0 changed 0"}},
      {"redo", 6, 3, {"modifiers 3 changed 0", "key down 6", "key up 6", "modifiers 0 changed 0"}},
      {"Z with Alt", 6, 4, {}},
      {"Z alone", 6, 0, {}},
      {"X with Command", 7, 1, {}},
  };
  for (const Case& c : cases) {
    sink.clear();
    // 100 ms between cases keeps clear of the press limiter, which lets a press through 40 ms
    // after the last one.
    advance(100);
    send(a, test::key_press(c.key_code, c.modifiers));
    EXPECT_EQ(sink.calls, c.calls) << c.name;
  }
  EXPECT_EQ(counters().accepted, 2u);
  EXPECT_EQ(counters().refused, 3u);
  // Accepted presses leave no key held and no holder.
  EXPECT_FALSE(handling.input.keys.any_held());
  EXPECT_FALSE(handling.input.keys.holder);
}

TEST_F(KeyRoutingTest, KeyPressKeepsModifiersTheIPadHolds) {
  send(a, test::modifier_change(1, true));
  advance(100);
  sink.clear();
  send(a, test::key_press(6, 3));
  // Modifier 1 held by a is kept: the press sets 3 and then returns to 1, not 0.
  EXPECT_EQ(sink.calls,
            (Calls{"modifiers 3 changed 1", "key down 6", "key up 6", "modifiers 1 changed 1"}));
  EXPECT_EQ(handling.input.keys.modifiers, 1u);
  EXPECT_EQ(handling.input.keys.holder, a);
}

TEST_F(KeyRoutingTest, SinkObjectionAndLimiterRefusePresses) {
  // A combination the sink reserves is refused without any press.
  sink.reserved.insert({6, 1});
  send(a, test::key_press(6, 1));
  EXPECT_EQ(counters().refused, 1u);
  sink.reserved.clear();

  send(a, test::key_press(6, 1));
  advance(10);
  // A press 10 ms after an accepted one is limited; one 40 ms after it passes.
  send(a, test::key_press(6, 1));
  EXPECT_EQ(counters().limited, 1u);
  advance(30);
  send(a, test::key_press(6, 1));
  EXPECT_EQ(counters().accepted, 2u);
}

TEST_F(KeyRoutingTest, ModifierReleaseIsNeverLimited) {
  send(a, test::modifier_change(2, true));
  // The release right after the press goes through, as the sink calls show both.
  send(a, test::modifier_change(2, false));
  send(a, test::modifier_change(4, true));  // a new press 0 ms later: limited
  EXPECT_EQ(sink.calls, (Calls{"modifiers 2 changed 1", "modifiers 0 changed 1"}));
  EXPECT_EQ(counters().limited, 1u);
}

TEST_F(KeyRoutingTest, FailedSpacePressStaysHeld) {
  sink.failing = {"key"};
  // The failed press still marks space held with a as holder, so the key counts as down although
  // the sink call failed.
  send(a, test::space_hold(true));
  EXPECT_TRUE(handling.input.keys.space);
  EXPECT_EQ(handling.input.keys.holder, a);
  EXPECT_EQ(counters().sink_errors, 1u);
}

TEST_F(KeyRoutingTest, SpaceHoldMakesTheKeyHolder) {
  send(a, test::space_hold(true));
  EXPECT_EQ(handling.input.keys.holder, a);
  EXPECT_TRUE(handling.holds_input(a));
  send(a, test::space_hold(false));
  EXPECT_FALSE(handling.input.keys.holder);
  EXPECT_EQ(sink.calls, (Calls{"key down 49", "key up 49"}));
}

TEST_F(KeyRoutingTest, KeysHandedOverToAnotherLink) {
  send(a, test::modifier_change(1, true));
  // b's space first releases a's modifier with the reason keys handed over, then leaves b the
  // holder with no modifiers.
  send(b, test::space_hold(true));
  EXPECT_EQ(sink.calls, (Calls{"modifiers 1 changed 0", "release_keys", "key down 49"}));
  EXPECT_EQ(release_reasons(), std::vector<std::string>{"keys handed over"});
  EXPECT_EQ(handling.input.keys.modifiers, 0u);
  EXPECT_EQ(handling.input.keys.holder, b);
}

// Keys that could not be let go still belong to the link that pressed them, so another link's
// command waits until they are released.
TEST_F(KeyRoutingTest, FailedHandOverKeepsTheHolder) {
  send(a, test::modifier_change(1, true));
  sink.failing = {"release_keys"};
  sink.clear();
  // The release fails, so b's press is refused and a keeps holding.
  send(b, test::space_hold(true));
  EXPECT_EQ(sink.calls, (Calls{"release_keys"}));
  EXPECT_EQ(handling.input.keys.holder, a);
  EXPECT_EQ(counters().refused, 1u);
  EXPECT_TRUE(handling.holds_input(a));
  EXPECT_FALSE(handling.holds_input(b));

  sink.failing.clear();
  sink.clear();
  send(b, test::space_hold(true));
  EXPECT_EQ(sink.calls, (Calls{"release_keys", "key down 49"}));
  EXPECT_EQ(handling.input.keys.holder, b);
}

TEST_F(KeyRoutingTest, KeysOfASinkThatKeepsFailingStayBounded) {
  sink.failing = {"key", "release_keys"};
  // Fifty failing presses of the same key leave key 6 recorded once, not fifty times.
  for (int press = 0; press < 50; ++press) {
    advance(100);
    send(a, test::key_press(6, 1));
    EXPECT_FALSE(handling.release_keys(targets(), notes).ok());
  }
  EXPECT_EQ(handling.input.keys.keys, std::vector<std::uint16_t>{6});
  EXPECT_EQ(handling.input.keys.holder, a);
}

TEST_F(KeyRoutingTest, SecondaryClick) {
  const Bytes click = test::key_group(4, {});
  send(a, click);  // the pen is away: at the cursor
  EXPECT_EQ(sink.calls,
            (Calls{"secondary_click down at 960,540", "secondary_click up at 960,540"}));
  // Windows keeps no hovering pen there afterwards.
  EXPECT_EQ(sink.contract.pointer(), test::PenContract::Pointer::Out);

  // A pen at 0.25 maps to 480,270, as 0.5 maps to 960 in the pen tests, and the hovering pen stays
  // in range after the click.
  pen(a, kHover, {.x = 0.25f, .y = 0.25f});
  sink.clear();
  advance(100);
  send(a, click);  // at the hovering pen
  EXPECT_EQ(sink.calls,
            (Calls{"secondary_click down at 480,270", "secondary_click up at 480,270"}));
  EXPECT_EQ(sink.contract.pointer(), test::PenContract::Pointer::Hovering);

  pen(a, kContact);
  sink.clear();
  advance(100);
  send(a, click);  // refused while the pen is down
  EXPECT_TRUE(sink.calls.empty());

  // After the lift, with the sink's cursor cleared, there is no position to click at, so this
  // click is refused too.
  handling.lift_pen(targets(), notes);
  sink.cursor.reset();
  sink.clear();
  advance(100);
  send(a, click);  // no position at all
  EXPECT_TRUE(sink.calls.empty());
  EXPECT_EQ(counters().refused, 2u);
}

TEST_F(KeyRoutingTest, NamedShortcutNeedsAKnownName) {
  const Bytes shortcut = test::key_group(5, test::text_payload("zoom-in"));
  send(a, shortcut);
  EXPECT_EQ(counters().refused, 1u);
  // Once the name is known the shortcut is logged as unsupported, with no sink call.
  handling.input.keys.shortcut_names.insert("zoom-in");
  send(a, shortcut);
  EXPECT_TRUE(logged("shortcut requested; not supported on Windows yet"));
  EXPECT_TRUE(sink.calls.empty());
}

}  // namespace
}  // namespace tamrin
