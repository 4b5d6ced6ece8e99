#include <gtest/gtest.h>

#include <functional>

#include "tests/connector/host/host_fixture.hpp"

namespace tamrin::test {
namespace {

using TickTest = HostTest;

TEST_F(TickTest, SilentSessionIsClosedAndItsPenLifted) {
  ASSERT_TRUE(connect(1, 1));
  ASSERT_TRUE(connect(2, 1));
  advance_ms(1);
  pen(1, 1, kContact);  // session 1 controls, pen down
  sink_->clear();

  // Session 2 was last seen 1 ms before session 1; 4.999 s after session 1's sample, session 2
  // has been silent for exactly 5 s.
  advance_ms(4999);
  host_->tick();
  EXPECT_EQ(links_->closes(),
            (std::vector<std::pair<std::uint64_t, GoodbyeReason>>{{2, GoodbyeReason::Replaced}}));
  // The pen is held past the input timeout, so it was lifted in the same tick.
  EXPECT_EQ(sink_->calls_starting("release_pen").size(), 1u);

  // Session 1 goes idle too; the transport has not reported session 2 closed yet.
  pen(1, 2, kContact);
  sink_->failing.insert("release_pen");
  take_logs();
  advance_ms(5000);
  host_->tick();
  EXPECT_EQ(links_->closes().back(), std::make_pair(std::uint64_t{1}, GoodbyeReason::Replaced));
  EXPECT_EQ(take_logs(), (std::vector<std::string>{
                             "warning release (quiet) had 1 failures; retried on the next tick"}));

  // The failed lift is tried again until it goes through.
  sink_->failing.clear();
  sink_->clear();
  advance_ms(100);
  host_->tick();
  EXPECT_EQ(sink_->calls_starting("release_pen").size(), 1u);
  advance_ms(100);
  host_->tick();
  EXPECT_EQ(sink_->calls_starting("release_pen").size(), 1u) << "nothing left to lift";
  EXPECT_TRUE(take_logs().empty());
}

TEST_F(TickTest, HeldInputIsReleasedAfterTheInputTimeout) {
  struct Case {
    const char* name;
    std::function<void(TickTest&)> hold;
    const char* release_call;
  };
  const std::vector<Case> cases = {
      {"pen down", [](TickTest& t) { t.pen(1, 1, kContact); }, "release_pen"},
      {"pen hovering", [](TickTest& t) { t.pen(1, 1, kHover); }, "release_pen"},
      {"space bar", [](TickTest& t) { t.frame(1, space_hold(true)); }, "release_keys"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rebuild();
    ASSERT_TRUE(connect(1, 1));
    c.hold(*this);
    sink_->clear();

    advance_ms(350);
    host_->tick();
    EXPECT_TRUE(sink_->calls_starting(c.release_call).empty()) << "350 ms is not too long";
    advance_ms(50);
    host_->tick();
    EXPECT_EQ(sink_->calls_starting(c.release_call).size(), 1u);
    EXPECT_TRUE(links_->closes().empty());
  }
}

TEST_F(TickTest, WheelRemainderIsFlushedAfterTheFlushDelay) {
  ASSERT_TRUE(connect(1, 1));
  frame(1, scroll_step({.phase = 1, .gesture = 1, .sequence = 1}));
  // Within 4 ms of the begin nothing is emitted: the pixels wait in the accumulator.
  advance_ms(1);
  frame(1, scroll_step({.phase = 2, .gesture = 1, .sequence = 2, .dy = 0.1f}));
  ASSERT_TRUE(sink_->wheels.empty());

  advance_ms(249);
  host_->tick();
  EXPECT_TRUE(sink_->wheels.empty());
  advance_ms(1);
  host_->tick();
  ASSERT_EQ(sink_->wheels.size(), 1u);
  EXPECT_NE(sink_->wheels[0].vertical, 0);
}

TEST_F(TickTest, FourQuietLinksWithNothingHeldAreLeftAlone) {
  for (std::uint64_t connection = 1; connection <= 4; ++connection)
    ASSERT_TRUE(connect(connection, 1));
  take_logs();
  for (int i = 0; i < 49; ++i) {
    advance_ms(100);
    host_->tick();
  }
  EXPECT_TRUE(links_->events.empty());
  EXPECT_TRUE(sink_->calls.empty());
  EXPECT_EQ(take_logs(), std::vector<std::string>{});
}

}  // namespace
}  // namespace tamrin::test
