#include "core/host/scroll_routing.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/frame_handling_fixture.hpp"

namespace tamrin {
namespace {

using Wheel = test::RecordingSink::Wheel;
using test::kMs;

class ScrollRoutingTest : public test::FrameHandlingFixture {
 protected:
  // The iPad's drawing area: 1000 by 800 points, so a delta of 0.001 is 1 and 0.8 pixels.
  void with_geometry() { send(a, test::display_geometry({.width = 1000, .height = 800})); }

  void step(std::uint8_t phase, float dx = 0, float dy = 0, float vx = 0, float vy = 0,
            std::uint16_t gesture = 1) {
    send(a, test::scroll_step({.phase = phase,
                               .gesture = gesture,
                               .sequence = ++sequence_,
                               .dx = dx,
                               .dy = dy,
                               .vx = vx,
                               .vy = vy}));
  }

  RoutingContext routing() { return {arbiter, sink, mapping, handling.input, notes}; }

  // Runs the momentum ticker as its task would, until the momentum ends; returns how long it ran.
  std::uint64_t run_momentum() {
    const std::uint64_t start = now;
    RoutingContext context = routing();
    while (now - start < 10'000 * kMs) {
      const std::uint64_t sleep = momentum_tick(context, now);
      if (handling.input.scroll.mode != ScrollMode::Momentum)
        break;
      now += sleep;
    }
    return now - start;
  }

  std::uint32_t sequence_ = 0;
};

TEST_F(ScrollRoutingTest, WholePixelsAreEmittedAndFractionsKept) {
  with_geometry();
  struct Step {
    std::uint64_t after_ms;
    float dy;
    std::vector<Wheel> wheels;  // all emitted so far
  };
  const Step steps[] = {
      {5, 0.0015f, {{1, 1, 0}}},                                    // 1.2 pixels: 1 out, 0.2 kept
      {5, 0.0015f, {{1, 1, 0}, {2, 1, 0}}},                         // 1.4
      {1, 0.0015f, {{1, 1, 0}, {2, 1, 0}}},                         // 1 ms later: waits
      {3, 0.0015f, {{1, 1, 0}, {2, 1, 0}, {2, 2, 0}}},              // 4 ms: 2.8 -> 2
      {5, -0.005f, {{1, 1, 0}, {2, 1, 0}, {2, 2, 0}, {2, -3, 0}}},  // 0.8 - 4.0 = -3.2 -> -3
  };
  step(1);
  for (const Step& s : steps) {
    advance(s.after_ms);
    step(2, 0, s.dy);
    EXPECT_EQ(sink.wheels, s.wheels) << s.dy;
  }
  step(4);  // the end emits the whole rest: -0.2 has none
  EXPECT_EQ(sink.wheels.size(), 4u);
  EXPECT_EQ(handling.input.scroll.mode, ScrollMode::Idle);
}

TEST_F(ScrollRoutingTest, ClampsDeltasAndEmissions) {
  send(a, test::display_geometry({.width = 8192, .height = 8192}));
  step(1);
  advance(5);
  step(2, 1.0f, -0.1f);  // x clamped to 0.25: 2048, emitted as 2000
  EXPECT_EQ(sink.wheels, (std::vector<Wheel>{{1, -819, 2000}}));
  step(4);  // the 48 left over
  EXPECT_EQ(sink.wheels.back(), (Wheel{2, 0, 48}));
}

TEST_F(ScrollRoutingTest, AxisScaleComesFromTheScreenWithoutGeometry) {
  step(1);
  advance(5);
  step(2, 0.001f, 0.001f);
  step(4);
  EXPECT_EQ(sink.wheels, (std::vector<Wheel>{{1, 1, 1}}));  // 1.92 and 1.08 pixels
}

TEST_F(ScrollRoutingTest, StaleAndForeignStepsAreDropped) {
  with_geometry();
  step(1);
  advance(5);
  send(a, test::scroll_step({.phase = 2, .gesture = 1, .sequence = 1, .dy = 0.01f}));
  send(a, test::scroll_step({.phase = 2, .gesture = 2, .sequence = 9, .dy = 0.01f}));
  EXPECT_EQ(counters().refused, 2u);
  EXPECT_TRUE(sink.wheels.empty());
}

TEST_F(ScrollRoutingTest, BeginNeedsAPointerAndTheLimiter) {
  sink.cursor.reset();
  step(1);
  EXPECT_EQ(counters().refused, 1u);
  EXPECT_EQ(handling.input.scroll.mode, ScrollMode::Idle);

  sink.cursor = ScreenPoint{10, 10};
  for (int i = 0; i < 9; ++i) {
    advance(10);
    step(1, 0, 0, 0, 0, static_cast<std::uint16_t>(i + 2));
  }
  EXPECT_EQ(counters().limited, 1u);
}

TEST_F(ScrollRoutingTest, SlowFlingEndsAndFastFlingDecaysToAStop) {
  with_geometry();
  step(1);
  advance(5);
  step(3, 0, 0, 0, 0.125f);  // 100 pixels per second
  EXPECT_EQ(handling.input.scroll.mode, ScrollMode::Idle);

  advance(200);
  step(1, 0, 0, 0, 0, 2);
  advance(5);
  step(3, 0, 0, 0, 0.625f, 2);  // 500 pixels per second
  ASSERT_EQ(handling.input.scroll.mode, ScrollMode::Momentum);
  const std::uint64_t ran = run_momentum();
  // 500 x 0.135^t falls below 12 at t = ln(12 / 500) / ln(0.135), about 1.86 s.
  EXPECT_GT(ran, 1'840 * kMs);
  EXPECT_LT(ran, 1'880 * kMs);
  double total = 0;
  for (const Wheel& wheel : sink.wheels) {
    EXPECT_GT(wheel.vertical, 0);
    total += wheel.vertical;
  }
  // The integral of the velocity up to the stop: (500 - 12) / ln(1 / 0.135), give or take the
  // fractions kept.
  EXPECT_NEAR(total, 488 / 2.0025, 3);
}

TEST_F(ScrollRoutingTest, MomentumEndsAfterFourSecondsAtMost) {
  send(a, test::display_geometry({.width = 8192, .height = 8192}));
  handling.input.scroll.settings.decay_base = 0.9;
  step(1);
  advance(5);
  step(3, 0, 0, 16, 0);
  ASSERT_EQ(handling.input.scroll.mode, ScrollMode::Momentum);
  const std::uint64_t ran = run_momentum();
  EXPECT_GE(ran, 4'000 * kMs);
  EXPECT_LT(ran, 4'020 * kMs);
}

TEST_F(ScrollRoutingTest, AFailingWheelStepStopsMomentum) {
  with_geometry();
  step(1);
  advance(5);
  step(3, 0, 0, 0, 1);
  sink.failing = {"scroll"};
  RoutingContext context = routing();
  advance(9);
  (void)momentum_tick(context, now);
  EXPECT_EQ(handling.input.scroll.mode, ScrollMode::Idle);
  EXPECT_EQ(handling.input.scroll.velocity_y, 0);
  EXPECT_EQ(counters().sink_errors, 1u);
}

TEST_F(ScrollRoutingTest, TickerSleeps) {
  RoutingContext context = routing();
  EXPECT_EQ(momentum_tick(context, now), 20 * kMs);
  with_geometry();
  step(1);
  advance(5);
  step(3, 0, 0, 0, 1);
  EXPECT_EQ(momentum_tick(context, now + 2 * kMs), 8'333'333 - 2 * kMs);  // not due yet
  EXPECT_EQ(momentum_tick(context, now + 9 * kMs), 8'333'333);  // a step, then the next is due
}

TEST_F(ScrollRoutingTest, FlushSendsWhatASilentGestureLeft) {
  with_geometry();
  step(1);
  step(2, 0, 0.015625f);  // 12.5 pixels, too soon after the begin to be sent
  EXPECT_TRUE(sink.wheels.empty());
  EXPECT_TRUE(wheel_pending(handling.input.scroll));
  EXPECT_TRUE(handling.any_input_held());
  handling.flush_wheel(targets(), notes);
  EXPECT_EQ(sink.wheels, (std::vector<Wheel>{{1, 12, 0}}));
  EXPECT_FALSE(wheel_pending(handling.input.scroll));
}

}  // namespace
}  // namespace tamrin
