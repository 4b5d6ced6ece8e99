/*
 * Drives FrameHandling through the shared fixture, which sends raw frames from links a, b and an
 * unknown stranger link. The fixture reads back counters, answer frames, fake sink calls and the
 * display mapping. The tests pin which gate drops each frame kind and which text answer code masks
 * which. They also cover rate limits on geometry, display watch, app launch and front-app records,
 * and how suspend, resume and forget_link clear per-link state. Finally they check that
 * release_all lets go of pen and keys and keeps whatever failed to release.
 */
#include "core/host/frame_handling.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/frame_handling_fixture.hpp"

namespace tamrin {
namespace {

using test::kMs;

// Phase bytes of a pen sample, as passed to the fixture's pen() helper.
constexpr std::uint8_t kHover = 0;
constexpr std::uint8_t kContact = 1;
constexpr std::uint8_t kLift = 2;

// Builds the exact bytes an answer frame should carry, so answers are compared byte for byte.
Bytes answer(TextAnswerCode code, std::uint16_t chunk) {
  return encode_text_answer(code, chunk);
}

// An app launch is key group 1 carrying the identifier as a text payload.
Bytes app_launch(std::string_view identifier) {
  return test::key_group(1, test::text_payload(identifier));
}

// Each of these builders appends fixed bytes after test::front_app's header for one frame kind,
// giving a well-formed frame of that kind for the gate and limiter tests.
Bytes away_watch() {
  Bytes out = test::front_app('J');
  out.insert(out.end(), {1, 0});
  return out;
}

// The tag is written as four little-endian bytes; the limiter test sends tag 0 twice without being
// limited.
Bytes front_app_record(std::uint32_t tag) {
  Bytes out = test::front_app('I');
  out.insert(out.end(), {1, 0});
  put_le(out, tag, 4);
  out.insert(out.end(), {1, 0, 'a'});
  return out;
}

Bytes e_frame() {
  Bytes out = test::front_app('E');
  out.insert(out.end(), {1, 1, 0, 3, 'a', '.', 'b'});
  return out;
}

Bytes q_frame() {
  Bytes out = test::front_app('Q');
  out.insert(out.end(), {1, 1, 0});
  return out;
}

class FrameHandlingTest : public test::FrameHandlingFixture {
 protected:
  // Makes `link` the recent controller through a hover sample.
  void take_control(const LinkKey& link) { pen(link, kHover); }
};

// Each gate by itself, for every frame kind it applies to: which counter takes the dropped frame.
TEST_F(FrameHandlingTest, GatesOfEveryFrameKind) {
  // Untracked sends from stranger, whom the arbiter never admitted; Disabled turns input off;
  // OtherController lets b take control, so a's frame comes from a link that is not the
  // controller.
  enum class Setup { Untracked, Disabled, OtherController };
  struct Case {
    const char* name;
    Bytes bytes;
    Setup setup;
    // Points at the counter that must rise by exactly one for this case.
    std::uint64_t FrameCounters::*counter;
  };
  const Bytes sample = test::sample_wire({});
  const Bytes key = test::key_press(6, 1);
  const Bytes scroll = test::scroll_step({.phase = 1});
  // Not every kind is gated alike: display watch, geometry and front-app records pass while input
  // is disabled, and the away watch passes from a non-controller yet is dropped from an untracked
  // link. A pen sample at x = 1.5 lies off the drawing area and counts as malformed, as does the
  // unknown kind T.
  const Case cases[] = {
      {"pen, untracked", sample, Setup::Untracked, &FrameCounters::not_tracked},
      {"pen, disabled", sample, Setup::Disabled, &FrameCounters::disabled},
      {"pen, other controller", sample, Setup::OtherController, &FrameCounters::not_controller},
      {"key, untracked", key, Setup::Untracked, &FrameCounters::not_tracked},
      {"key, disabled", key, Setup::Disabled, &FrameCounters::disabled},
      {"key, other controller", key, Setup::OtherController, &FrameCounters::not_controller},
      {"scroll, untracked", scroll, Setup::Untracked, &FrameCounters::not_tracked},
      {"scroll, disabled", scroll, Setup::Disabled, &FrameCounters::disabled},
      {"scroll, other controller", scroll, Setup::OtherController, &FrameCounters::not_controller},
      {"E, disabled", e_frame(), Setup::Disabled, &FrameCounters::disabled},
      {"E, other controller", e_frame(), Setup::OtherController, &FrameCounters::not_controller},
      {"Q, disabled", q_frame(), Setup::Disabled, &FrameCounters::disabled},
      {"Q, other controller", q_frame(), Setup::OtherController, &FrameCounters::not_controller},
      {"app launch, disabled", app_launch("a.b"), Setup::Disabled, &FrameCounters::disabled},
      {"display watch, other controller", test::display_watch(true), Setup::OtherController,
       &FrameCounters::not_controller},
      {"display watch, disabled", test::display_watch(true), Setup::Disabled,
       &FrameCounters::accepted},
      {"geometry, other controller", test::display_geometry({}), Setup::OtherController,
       &FrameCounters::not_controller},
      {"geometry, disabled", test::display_geometry({}), Setup::Disabled, &FrameCounters::accepted},
      {"away watch, other controller", away_watch(), Setup::OtherController,
       &FrameCounters::accepted},
      {"away watch, untracked", away_watch(), Setup::Untracked, &FrameCounters::not_tracked},
      {"record, disabled", front_app_record(0), Setup::Disabled, &FrameCounters::accepted},
      {"malformed", Bytes{1, 2, 3}, Setup::Untracked, &FrameCounters::malformed},
      {"pen sample off the drawing area", test::sample_wire({.x = 1.5f}), Setup::Disabled,
       &FrameCounters::malformed},
      {"unknown frame type", test::front_app('T'), Setup::Disabled, &FrameCounters::malformed},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh FrameHandling and Arbiter with a and b admitted, so counters
    // and control from one case cannot leak into the next.
    FrameHandling fresh;
    handling = std::move(fresh);
    arbiter = Arbiter();
    (void)arbiter.admit(a, now, kWifiPriority);
    (void)arbiter.admit(b, now, kWifiPriority);
    LinkKey from = a;
    switch (c.setup) {
      case Setup::Untracked:
        from = stranger;
        break;
      case Setup::Disabled:
        handling.input_enabled = false;
        break;
      case Setup::OtherController:
        take_control(b);
        break;
    }
    // Copied before the send, so only the rise caused by this one frame is compared.
    const FrameCounters before = counters();
    send(from, c.bytes);
    EXPECT_EQ(counters().*c.counter, before.*c.counter + 1) << c.name;
    advance(10);
  }
}

// Each condition of the table masks the ones below it; lifting them one at a time shows the order.
TEST_F(FrameHandlingTest, TextAnswerCodesInTheirOrder) {
  // The first text is queued and makes b the owner of the text queue.
  send(b, test::text_frame("queued by b", 1));
  EXPECT_EQ(answers_to(b), std::vector<Bytes>{answer(TextAnswerCode::Queued, 1)});
  EXPECT_EQ(handling.text.owner(), b);

  advance(300);
  pen(a, kContact);  // a controls, with the pen down
  handling.input_enabled = false;
  // b is not the controller, and that answer wins although input is also disabled.
  send(b, test::text_frame("x", 2));
  EXPECT_EQ(answers_to(b).back(), answer(TextAnswerCode::NotController, 2));

  // For the controller, disabled input is reported before the pen being down.
  send(a, test::text_frame("x", 3));
  EXPECT_EQ(answers_to(a).back(), answer(TextAnswerCode::InputDisabled, 3));

  handling.input_enabled = true;
  send(a, test::text_frame("x", 4));
  // With input on, a pen in contact gives InputHeld, and after the lift a held space does too, so
  // either kind of held input blocks text.
  EXPECT_EQ(answers_to(a).back(), answer(TextAnswerCode::InputHeld, 4));

  pen(a, kLift);
  send(a, test::space_hold(true));
  send(a, test::text_frame("x", 5));
  EXPECT_EQ(answers_to(a).back(), answer(TextAnswerCode::InputHeld, 5));

  send(a, test::space_hold(false));
  send(a, test::text_frame("x", 6));
  // Nothing is held now, but b still owns a non-empty queue, so a is told Busy.
  EXPECT_EQ(answers_to(a).back(), answer(TextAnswerCode::Busy, 6));

  // Typed to the end, b's text leaves the queue, and a may queue four.
  while (!handling.text.empty())
    ASSERT_TRUE(handling.text.type_step(sink, now).ok());
  // Texts 250 ms apart pass the limiter; the queue takes four from a, and the fifth is Busy.
  for (std::uint16_t chunk = 7; chunk <= 10; ++chunk) {
    advance(250);
    send(a, test::text_frame("x", chunk));
    EXPECT_EQ(answers_to(a).back(), answer(TextAnswerCode::Queued, chunk));
  }
  advance(250);
  send(a, test::text_frame("x", 11));
  EXPECT_EQ(answers_to(a).back(), answer(TextAnswerCode::Busy, 11));

  while (!handling.text.empty())
    ASSERT_TRUE(handling.text.type_step(sink, now).ok());
  send(a, test::text_frame("x", 12));
  EXPECT_EQ(answers_to(a).back(), answer(TextAnswerCode::Queued, 12));
  advance(100);
  // After the queue drains, a text 100 ms after the previous one is Limited, where 250 ms apart
  // was not.
  send(a, test::text_frame("x", 13));
  EXPECT_EQ(answers_to(a).back(), answer(TextAnswerCode::Limited, 13));

  // A link the arbiter never admitted gets no answer at all.
  send(stranger, test::text_frame("x", 14));
  EXPECT_TRUE(answers_to(stranger).empty());
}

TEST_F(FrameHandlingTest, QueuedTextIsSplitIntoPieces) {
  // The final true adds an enter piece after the text, and the tab becomes its own piece between
  // two text pieces.
  send(a, test::text_frame("a\tb", 1, true));
  ASSERT_EQ(handling.text.size(), 1u);
  const std::vector<TextPiece> expected{TextPiece::text(u"a"), TextPiece::tab(),
                                        TextPiece::text(u"b"), TextPiece::enter()};
  EXPECT_EQ(handling.text.texts().front().pieces, expected);
  // Typing is due at once, at the time the text was queued.
  EXPECT_EQ(handling.text.next_typing_time(), now);
}

TEST_F(FrameHandlingTest, MalformedTextGetsNoAnswer) {
  // A carriage return makes the text malformed, and malformed text is counted but not answered,
  // unlike the refusals in the answer-order test.
  send(a, test::text_frame("a\rb"));
  EXPECT_TRUE(notes.answers.empty());
  EXPECT_EQ(counters().malformed, 1u);
}

TEST_F(FrameHandlingTest, DisplayGeometryAnsweredAtMostEvery250Ms) {
  take_control(a);
  const Bytes geometry = test::display_geometry({.area = 3, .scale = 0.5f, .options = 3});
  const Bytes reply = encode_display_reply({false, 3, 480, 540});
  struct Step {
    std::uint64_t after_ms;
    bool answered;
  };
  // Offsets add up, so the sends happen at 0, 100, 249, 250 and 500 ms. Only a send at least 250
  // ms after the last answered one is answered: 249 is not, 250 is.
  const Step steps[] = {{0, true}, {100, false}, {149, false}, {1, true}, {250, true}};
  for (const Step& step : steps) {
    advance(step.after_ms);
    const std::size_t before = answers_to(a).size();
    send(a, geometry);
    EXPECT_EQ(answers_to(a).size(), before + (step.answered ? 1 : 0)) << step.after_ms;
  }
  EXPECT_EQ(answers_to(a).front(), reply);
  // The controller's geometry is installed at once, since no contact is waiting to lift.
  EXPECT_EQ(mapping.configuration().area, (AreaFractions{0.5, 0, 0.5, 1}));
}

TEST_F(FrameHandlingTest, GeometryOfAWaitingLinkIsInstalledWhenItTakesControl) {
  take_control(a);
  // A geometry from a link that is not the controller is neither answered nor installed, but it is
  // kept.
  send(b, test::display_geometry({.relative = 1}));
  EXPECT_TRUE(notes.answers.empty());
  EXPECT_FALSE(mapping.configuration().relative);

  // After a second of silence from a, b's hover takes control and its kept geometry is installed.
  advance(1000);  // a has gone quiet
  pen(b, kHover);
  EXPECT_TRUE(mapping.configuration().relative);
}

TEST_F(FrameHandlingTest, GeometryChangeWaitsForTheLift) {
  take_control(a);
  pen(a, kContact);
  // While a's pen is in contact the area stays at its default; the lift installs the new one.
  send(a, test::display_geometry({.area = 2}));
  EXPECT_EQ(mapping.configuration().area, (AreaFractions{}));
  pen(a, kLift);
  EXPECT_EQ(mapping.configuration().area, (AreaFractions{0, 0, 0.5, 1}));
}

TEST_F(FrameHandlingTest, DisplayWatchAnswersWithTheLastReply) {
  // Starting a watch answers at once with the last reply, which is empty before any geometry has
  // been answered.
  send(a, test::display_watch(true));
  EXPECT_EQ(answers_to(a), std::vector<Bytes>{encode_reply(std::nullopt)});
  EXPECT_TRUE(handling.display_watch.contains(a));

  send(a, test::display_geometry({}));
  // 250 ms after the geometry its reply is the last one, so the watch answers with it; 100 ms
  // later the watch is limited and gets no answer.
  advance(250);
  send(a, test::display_watch(true));
  EXPECT_EQ(answers_to(a).back(), encode_reply(DisplayReply{false, 1, 1920, 1080}));

  advance(100);
  send(a, test::display_watch(true));  // limited
  EXPECT_EQ(answers_to(a).size(), 3u);
  send(a, test::display_watch(false));
  EXPECT_FALSE(handling.display_watch.contains(a));
}

TEST_F(FrameHandlingTest, AppLaunchNeedsAKnownIdentifierAndItsLimiter) {
  // An identifier outside app_identifiers is refused.
  send(a, app_launch("com.example.paint"));
  EXPECT_EQ(counters().refused, 1u);

  handling.app_identifiers.insert("com.example.paint");
  // Eleven launches 600 ms apart: ten are accepted and the eleventh is limited, and an accepted
  // launch logs that it is not supported on Windows.
  for (int i = 0; i < 11; ++i) {
    advance(600);
    send(a, app_launch("com.example.paint"));
  }
  EXPECT_EQ(counters().accepted, 10u);
  EXPECT_EQ(counters().limited, 1u);
  EXPECT_TRUE(logged("app launch requested; not supported on Windows yet"));
}

TEST_F(FrameHandlingTest, FrontAppRecordUnderAnotherTagIsLimited) {
  send(a, front_app_record(0));  // the host's tag: not limited
  send(a, front_app_record(0));
  // Tag 5 is accepted and the change to tag 6 right after it is limited, yet tag 6 is stored.
  send(a, front_app_record(5));
  send(a, front_app_record(6));
  EXPECT_EQ(counters().accepted, 3u);
  EXPECT_EQ(counters().limited, 1u);
  EXPECT_EQ(handling.records.at(a).tag, 6u);  // stored either way
}

TEST_F(FrameHandlingTest, InputWhileAwayStillKeepsTheLinkFromIdling) {
  // While suspended every scroll and pen frame counts as disabled (six seconds, two frames each,
  // gives 12) and nothing reaches the sink, yet the frames keep a active, so the sweep does not
  // drop it.
  handling.suspend();
  for (int second = 0; second < 6; ++second) {
    advance(1000);
    send(a, test::scroll_step({.phase = 1}));
    pen(a, kHover);
  }
  EXPECT_EQ(counters().disabled, 12u);
  const SweepResult swept = arbiter.sweep(now);
  EXPECT_EQ(std::count(swept.dropped.begin(), swept.dropped.end(), a), 0);
  EXPECT_TRUE(sink.calls.empty());
}

TEST_F(FrameHandlingTest, SuspendDropsTextsForAnswersButForgettingDoesNot) {
  send(a, test::text_frame("one", 1));
  advance(250);
  // 250 ms apart, so the second text is not limited.
  send(a, test::text_frame("two", 2));
  handling.suspend();
  // Suspend empties the queue and reports a's dropped chunks in order, once.
  const std::vector<DroppedTexts> dropped = handling.text.take_dropped();
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0].owner, a);
  EXPECT_EQ(dropped[0].chunks, (std::vector<std::uint16_t>{1, 2}));

  handling.resume();
  advance(250);
  send(a, test::text_frame("three", 3));
  send(a, away_watch());
  send(a, test::display_geometry({}));
  // forget_link clears the queue, its owner, a's away watch and a's geometry, and records no
  // dropped texts.
  handling.forget_link(a);
  EXPECT_TRUE(handling.text.empty());
  EXPECT_FALSE(handling.text.owner());
  EXPECT_TRUE(handling.text.take_dropped().empty());
  EXPECT_FALSE(handling.away_watch.contains(a));
  EXPECT_FALSE(handling.input.geometries.contains(a));
}

TEST_F(FrameHandlingTest, ReleaseAllLetsGoOfEverything) {
  pen(a, kContact);
  send(a, test::modifier_change(1, true));
  EXPECT_TRUE(handling.holds_input(a));
  EXPECT_FALSE(handling.holds_input(b));

  // Release goes pen first, then keys.
  const ReleaseResult released = handling.release_all(targets(), notes);
  EXPECT_TRUE(released.ok());
  EXPECT_EQ(sink.calls_starting("release"),
            (std::vector<std::string>{"release_pen", "release_keys"}));
  EXPECT_FALSE(handling.any_input_held());
  EXPECT_FALSE(handling.holds_input(a));
}

TEST_F(FrameHandlingTest, FailedReleasesStayHeldForTheNextTry) {
  pen(a, kContact);
  send(a, test::space_hold(true));
  // With both releases failing, release_all reports two failures and keeps pen and keys marked
  // held, so the next call retries both.
  sink.failing = {"release_pen", "release_keys"};
  EXPECT_EQ(handling.release_all(targets(), notes).failures(), 2u);
  EXPECT_TRUE(handling.input.pen.active());
  EXPECT_TRUE(handling.input.keys.any_held());

  sink.failing.clear();
  EXPECT_TRUE(handling.release_all(targets(), notes).ok());
  EXPECT_FALSE(handling.any_input_held());
}

}  // namespace
}  // namespace tamrin
