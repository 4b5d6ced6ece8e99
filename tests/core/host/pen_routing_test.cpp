/*
 * Checks the pen path: plan_pen_steps maps the recorded range, recorded eraser state, stroke
 * number and a new sample to the steps the sink must take, and FrameHandling routes samples
 * through it to the fake sink. The routing tests cover dropping samples that are not newer, stroke
 * changes, eraser switches and failing or refused steps that lift the pen. They also cover control
 * passing between links, with the release of what the old controller held, and lifts made outside
 * a sample. sink.steps() lists the pen steps taken, and sink.contract tracks which pointer state
 * the sink reached.
 */
#include "core/host/pen_routing.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/frame_handling_fixture.hpp"

namespace tamrin {
namespace {

using enum PenStep;
using Steps = std::vector<PenStep>;

constexpr std::uint8_t kHover = 0;
constexpr std::uint8_t kContact = 1;
constexpr std::uint8_t kLift = 2;
constexpr std::uint8_t kLeave = 3;

TEST(PenSteps, TransitionTable) {
  struct Case {
    const char* name;
    PenRange range;
    bool recorded_eraser;
    std::uint8_t stroke;
    PenPhase phase;
    bool eraser;
    std::uint8_t sample_stroke;
    Steps steps;
    bool record_eraser;
  };
  using enum PenRange;
  using P = PenPhase;
  // Out of range adds Enter first, and a new stroke number in contact adds Up then Down, while
  // stroke 0 continues the stroke; a lift or leave with nothing to end adds nothing. A change
  // between pen and eraser adds Leave, Enter before the step and is the only case where
  // record_eraser is true; in contact, or on a lift or leave, the change waits.
  const Case cases[] = {
      {"hover from out of range", Out, false, 0, P::Hover, false, 0, {Enter, Hover}, false},
      {"hover in range", InRange, false, 0, P::Hover, false, 0, {Hover}, false},
      {"hover in contact", InContact, false, 0, P::Hover, false, 0, {Up, Hover}, false},
      {"contact from out of range", Out, false, 0, P::Contact, false, 3, {Enter, Down}, false},
      {"contact in range", InRange, false, 0, P::Contact, false, 3, {Down}, false},
      {"contact, same stroke", InContact, false, 3, P::Contact, false, 3, {Drag}, false},
      {"contact, stroke 0", InContact, false, 3, P::Contact, false, 0, {Drag}, false},
      {"contact, new stroke", InContact, false, 3, P::Contact, false, 4, {Up, Down}, false},
      {"lift out of range", Out, false, 0, P::Lift, false, 0, {}, false},
      {"lift in range", InRange, false, 0, P::Lift, false, 0, {}, false},
      {"lift in contact", InContact, false, 0, P::Lift, false, 0, {Up}, false},
      {"leave out of range", Out, false, 0, P::Leave, false, 0, {}, false},
      {"leave in range", InRange, false, 0, P::Leave, false, 0, {Leave}, false},
      {"leave in contact", InContact, false, 0, P::Leave, false, 0, {Up, Leave}, false},
      {"eraser out of range", Out, false, 0, P::Hover, true, 0, {Enter, Hover}, true},
      {"eraser while hovering", InRange, false, 0, P::Hover, true, 0, {Leave, Enter, Hover}, true},
      {"eraser touching from hover",
       InRange,
       true,
       0,
       P::Contact,
       false,
       0,
       {Leave, Enter, Down},
       true},
      {"eraser while in contact waits", InContact, false, 0, P::Contact, true, 0, {Drag}, false},
      {"eraser on a lift waits", InRange, false, 0, P::Lift, true, 0, {}, false},
      {"eraser on a leave waits", InRange, false, 0, P::Leave, true, 0, {Leave}, false},
  };
  for (const Case& c : cases) {
    PenSample sample;
    sample.phase = c.phase;
    sample.eraser = c.eraser;
    sample.stroke = c.sample_stroke;
    // The recorded range, recorded eraser and current stroke come first; the sample carries the
    // new phase, tool and stroke.
    const PenSteps plan = plan_pen_steps(c.range, c.recorded_eraser, c.stroke, sample);
    EXPECT_EQ(Steps(plan.view().begin(), plan.view().end()), c.steps) << c.name;
    EXPECT_EQ(plan.record_eraser, c.record_eraser) << c.name;
  }
}

class PenRoutingTest : public test::FrameHandlingFixture {
 protected:
  // Sends a sample from a with only its number and phase set.
  void numbered(std::uint32_t number, std::uint8_t phase) {
    send(a, test::sample_wire({.number = number, .phase = phase}));
  }
};

TEST_F(PenRoutingTest, SamplesThatAreNotNewerAreDropped) {
  numbered(5, kHover);
  numbered(5, kHover);
  numbered(4, kHover);
  EXPECT_EQ(sink.steps(), (Steps{Enter, Hover}));
  // Equal and lower numbers are refused: 5 again, and 4 after 5.
  EXPECT_EQ(counters().refused, 2u);

  numbered(0x80000005, kHover);  // half the number space away: older
  numbered(0x80000004, kHover);  // just under half: newer
  numbered(0xFFFFFFFF, kHover);
  numbered(1, kHover);  // wrapped past zero: newer
  // Numbers compare modulo 2^32: 0x80000005 − 5 is exactly 0x80000000 and counts as older, while
  // 0x80000004 − 5 is 0x7FFFFFFF, just newer.
  EXPECT_EQ(sink.steps(), (Steps{Enter, Hover, Hover, Hover, Hover}));
  EXPECT_EQ(counters().refused, 3u);
}

TEST_F(PenRoutingTest, StrokesAndTheLiftCarryingTheLastContact) {
  pen(a, kHover);
  pen(a, kContact, {.stroke = 1, .x = 0.25f, .pressure = 0.5f});
  pen(a, kContact, {.stroke = 2, .x = 0.5f, .pressure = 0.75f});
  pen(a, kLift, {.x = 0.9f, .pressure = 0});
  // Going from stroke 1 to stroke 2 ends one contact and begins another; the lift ends the last
  // one.
  EXPECT_EQ(sink.steps(), (Steps{Enter, Hover, Down, Up, Down, Up}));
  ASSERT_EQ(sink.pens.size(), 6u);
  EXPECT_EQ(sink.pens[4].x, 960);
  EXPECT_EQ(sink.pens[5].x, 960);  // not the lift sample's 0.9
  EXPECT_EQ(sink.pens[5].pressure, 0.75);
  // Only four samples reached the sink although six steps were taken, since some samples produce
  // two steps.
  EXPECT_EQ(sink.pen_samples, 4);
  EXPECT_EQ(handling.input.pen.range, PenRange::InRange);
  EXPECT_EQ(handling.input.pen.owner, a);
}

TEST_F(PenRoutingTest, SwitchingToTheEraserLeavesAndEntersAgain) {
  pen(a, kHover);
  // Flags 1 makes the sample the eraser: hovering with it leaves and enters again, and the leave
  // at the end frees the pen owner.
  pen(a, kHover, {.flags = 1});
  pen(a, kContact, {.flags = 1});
  pen(a, kLeave, {.flags = 1});
  EXPECT_EQ(sink.steps(), (Steps{Enter, Hover, Leave, Enter, Hover, Down, Up, Leave}));
  ASSERT_EQ(sink.pens.size(), 8u);
  EXPECT_FALSE(sink.pens[2].eraser);
  EXPECT_TRUE(sink.pens[3].eraser);
  EXPECT_EQ(handling.input.pen.range, PenRange::Out);
  EXPECT_FALSE(handling.input.pen.owner);
}

TEST_F(PenRoutingTest, AFailingStepEndsTheSampleAndLiftsThePen) {
  pen(a, kHover);
  sink.failing = {"pen"};
  // The failed step releases the pen and sets range Out, so the next contact starts over with
  // Enter and Down.
  pen(a, kContact);
  EXPECT_EQ(sink.calls.back(), "release_pen");
  EXPECT_EQ(handling.input.pen.range, PenRange::Out);
  EXPECT_EQ(counters().sink_errors, 1u);
  EXPECT_EQ(release_reasons(), (std::vector<std::string>{"controller changed", "pen step failed"}));

  sink.failing.clear();
  pen(a, kContact);
  EXPECT_EQ(sink.steps(), (Steps{Enter, Hover, Enter, Down}));
}

// Windows takes an up only where the previous record was, and refuses records closer than its
// 0.1 ms clock step: every road that ends a contact at a new sample's position, or makes two steps
// of one sample, must pass.
TEST_F(PenRoutingTest, EveryStepOfAStrokeIsOneWindowsTakes) {
  pen(a, kContact, {.stroke = 1, .x = 0.25f, .pressure = 0.5f});  // enter and down at once
  pen(a, kContact, {.stroke = 1, .x = 0.30f, .pressure = 0.5f});
  pen(a, kHover, {.x = 0.75f});  // up, hover elsewhere
  pen(a, kContact, {.stroke = 2, .x = 0.75f, .pressure = 0.5f});
  pen(a, kContact, {.stroke = 3, .x = 0.5f, .pressure = 0.5f});  // up and down elsewhere
  pen(a, kLeave, {.x = 0.1f});                                   // up and leave elsewhere
  pen(a, kHover, {.flags = 1, .x = 0.1f});
  pen(a, kHover, {.x = 0.2f});  // the other end
  EXPECT_EQ(sink.steps(), (Steps{Enter, Down, Drag, Up, Hover, Down, Up, Down, Up, Leave, Enter,
                                 Hover, Leave, Enter, Hover}));
  // No step failed, so every step met the sink's pen contract.
  EXPECT_EQ(counters().sink_errors, 0u);
  EXPECT_EQ(sink.contract.pointer(), test::PenContract::Pointer::Hovering);
}

TEST_F(PenRoutingTest, AfterWindowsRefusesARecordTheNextContactStartsWithADown) {
  pen(a, kContact, {.x = 0.25f, .pressure = 0.5f});
  // The sink refuses the next record; the pen falls Out, so the following contact begins with
  // Enter and Down instead of a drag.
  sink.contract.refuse_next(kErrorInvalidParameter);
  pen(a, kContact, {.x = 0.3f, .pressure = 0.5f});
  EXPECT_EQ(counters().sink_errors, 1u);
  EXPECT_EQ(handling.input.pen.range, PenRange::Out);
  pen(a, kContact, {.x = 0.35f, .pressure = 0.5f});
  EXPECT_EQ(sink.steps(), (Steps{Enter, Down, Enter, Down}));
  EXPECT_EQ(sink.contract.pointer(), test::PenContract::Pointer::InContact);
}

TEST_F(PenRoutingTest, AnotherLinkTakingThePenReleasesWhatTheFirstHeld) {
  pen(a, kContact);
  send(a, test::modifier_change(1, true));
  // A second of silence lets b take over.
  advance(1000);  // a has gone quiet
  sink.clear();
  // b numbers its samples from far behind a: its first sample still counts.
  send(b, test::sample_wire({.number = 1, .phase = kHover}));
  // The old controller's pen and keys are released before b's first steps.
  EXPECT_EQ(sink.calls,
            (std::vector<std::string>{"release_pen", "release_keys", "pen Enter", "pen Hover"}));
  EXPECT_EQ(release_reasons().back(), "controller changed");
  EXPECT_FALSE(handling.input.keys.any_held());
  EXPECT_EQ(arbiter.active(), b);
}

// The controller takes control back from itself after a quiet spell in which another link of the
// same iPad pressed a modifier: the pen must not draw with that modifier held.
TEST_F(PenRoutingTest, ControllerComingBackReleasesKeysAnotherLinkPressed) {
  pen(a, kHover);
  pen(a, kLeave);
  // 1190 ms after a's leave, b presses a modifier and becomes the key holder; 50 ms later a's
  // contact takes control again.
  advance(1190);
  send(b, test::modifier_change(1, true));
  ASSERT_EQ(handling.input.keys.holder, b);
  advance(50);
  sink.clear();
  pen(a, kContact);
  // Keys are released before Enter and Down, so a does not draw with b's modifier down.
  EXPECT_EQ(sink.calls, (std::vector<std::string>{"release_keys", "pen Enter", "pen Down"}));
  EXPECT_EQ(release_reasons().back(), "controller changed");
  EXPECT_FALSE(handling.input.keys.any_held());
  EXPECT_FALSE(handling.input.keys.holder);
  EXPECT_EQ(arbiter.active(), a);

  // Keys the controller pressed itself stay down while it carries on.
  send(a, test::modifier_change(2, true));
  advance(1100);
  sink.clear();
  pen(a, kContact);
  // a's own modifier survives, and only a Drag is sent.
  EXPECT_EQ(sink.calls, (std::vector<std::string>{"pen Drag"}));
  EXPECT_EQ(handling.input.keys.modifiers, 2u);
}

TEST_F(PenRoutingTest, CableTakesThePenFromARecentWifiController) {
  pen(a, kContact);
  advance(10);
  // b is refused 10 ms after a's contact, while the cable link takes the pen at once, releasing
  // a's pen first.
  pen(b, kHover);
  EXPECT_EQ(counters().not_controller, 1u);
  pen(cable, kHover);
  EXPECT_EQ(arbiter.active(), cable);
  EXPECT_EQ(sink.steps(), (Steps{Enter, Down, Enter, Hover}));
  EXPECT_EQ(sink.calls_starting("release"), std::vector<std::string>{"release_pen"});
}

TEST_F(PenRoutingTest, ContactStopsAScrollGesture) {
  send(a, test::scroll_step({.phase = 1, .sequence = 1}));
  advance(5);
  send(a, test::scroll_step({.phase = 2, .sequence = 2, .dy = 0.001f}));
  ASSERT_EQ(handling.input.scroll.mode, ScrollMode::Gesture);
  // A contact ends the running scroll gesture.
  pen(a, kContact);
  EXPECT_EQ(handling.input.scroll.mode, ScrollMode::Idle);
}

TEST_F(PenRoutingTest, LiftByTheTickFollowsTheSink) {
  pen(a, kContact);
  sink.failing = {"release_pen"};
  // A failed lift leaves the pen in contact, so a later lift can retry.
  EXPECT_EQ(handling.lift_pen(targets(), notes).pen_failures, 1u);
  EXPECT_EQ(handling.input.pen.range, PenRange::InContact);
  sink.failing.clear();
  EXPECT_TRUE(handling.lift_pen(targets(), notes).ok());
  EXPECT_EQ(handling.input.pen.range, PenRange::Out);
  // Nothing left to lift: the sink is not asked again.
  sink.clear();
  EXPECT_TRUE(handling.lift_pen(targets(), notes).ok());
  EXPECT_TRUE(sink.calls.empty());
}

}  // namespace
}  // namespace tamrin
