#include <gtest/gtest.h>

#include <algorithm>

#include "core/frames/front_app_frame.hpp"
#include "tests/connector/host/host_fixture.hpp"

namespace tamrin::test {
namespace {

using SuspendTest = HostTest;

TEST_F(SuspendTest, LockingWhileAnIpadDrawsLiftsThePenTellsItWhyAndClosesEveryLink) {
  ASSERT_TRUE(connect(1, 1));
  ASSERT_TRUE(connect(2, 1));
  frame(1, away_watch());
  frame(1, text_frame("hello", 9));
  pen(1, 1, kContact);
  ASSERT_EQ(links_->sent_to(1),
            (std::vector<Bytes>{encode_text_answer(TextAnswerCode::Queued, 9)}));
  links_->events.clear();
  sink_->clear();
  take_logs();

  host_->suspend(AwayState::Locked);
  EXPECT_EQ(sink_->calls_starting("release_pen").size(), 1u);
  ASSERT_EQ(links_->events.size(), 3u);
  // The notice goes ahead of the Goodbyes, so it reaches the iPad.
  EXPECT_EQ(links_->events[0].connection, 1u);
  EXPECT_EQ(std::get<Bytes>(links_->events[0].what), encode_away_notice(1));
  std::vector<std::pair<std::uint64_t, GoodbyeReason>> closes = links_->closes();
  std::sort(closes.begin(), closes.end());
  EXPECT_EQ(closes, (std::vector<std::pair<std::uint64_t, GoodbyeReason>>{
                        {1, GoodbyeReason::Shutdown}, {2, GoodbyeReason::Shutdown}}));
  EXPECT_EQ(take_logs(), (std::vector<std::string>{
                             "info desktop Locked: input off, links closed; told 1 iPad(s) why"}));

  // The queued text was dropped; the next tick tells its owner.
  links_->events.clear();
  host_->tick();
  EXPECT_EQ(links_->sent_to(1),
            (std::vector<Bytes>{encode_text_answer(TextAnswerCode::Dropped, 9)}));

  // Until the desktop is back: input from the closing sessions is dropped, new sessions are
  // refused, and a second suspend changes nothing.
  sink_->clear();
  links_->events.clear();
  pen(2, 1, kContact);
  EXPECT_TRUE(sink_->calls.empty());
  EXPECT_FALSE(connect(3, 1));
  host_->suspend(AwayState::Asleep);
  EXPECT_TRUE(links_->events.empty());
  EXPECT_EQ(take_logs(),
            (std::vector<std::string>{"info refused " + short_text(ipad(1).fingerprint) +
                                      ": this computer is locked or asleep"}));

  host_->resume();
  EXPECT_EQ(take_logs(), (std::vector<std::string>{"info desktop back: accepting iPads again"}));
  host_->on_closed(LinkKey::wifi(1), LinkEnd{LinkEnd::Local{GoodbyeReason::Shutdown}});
  host_->on_closed(LinkKey::wifi(2), LinkEnd{LinkEnd::Local{GoodbyeReason::Shutdown}});
  ASSERT_TRUE(connect(4, 1));
  pen(4, 1, kContact);
  EXPECT_EQ(sink_->steps(), (std::vector<PenStep>{PenStep::Enter, PenStep::Down}));
}

// Draw, lock with Win+L mid-stroke, unlock, draw: the lock ends the contact on Windows' side before
// the desktop watch notices, and the first stroke after unlocking starts with a down of its own.
TEST_F(SuspendTest, DrawingAgainAfterALockMidStroke) {
  ASSERT_TRUE(connect(1, 1));
  pen(1, 1, kContact);
  pen(1, 2, kContact);
  sink_->contract.set_locked(true);
  host_->suspend(AwayState::Locked);
  for (int i = 0; i < 3; ++i) {
    advance_ms(100);
    host_->tick();
  }
  sink_->contract.set_locked(false);
  host_->resume();
  host_->on_closed(LinkKey::wifi(1), LinkEnd{LinkEnd::Local{GoodbyeReason::Shutdown}});
  ASSERT_TRUE(connect(2, 1));
  sink_->clear();
  pen(2, 1, kContact);
  pen(2, 2, kContact);
  EXPECT_EQ(sink_->steps(), (std::vector<PenStep>{PenStep::Enter, PenStep::Down, PenStep::Drag}));
  EXPECT_EQ(sink_->contract.pointer(), PenContract::Pointer::InContact);
}

TEST_F(SuspendTest, NothingHeldAndNobodyWatchingStillClosesTheLinks) {
  ASSERT_TRUE(connect(1, 1));
  take_logs();
  host_->suspend(AwayState::SwitchedAway);
  EXPECT_TRUE(sink_->calls.empty());
  EXPECT_EQ(links_->closes(),
            (std::vector<std::pair<std::uint64_t, GoodbyeReason>>{{1, GoodbyeReason::Shutdown}}));
  EXPECT_EQ(take_logs(),
            (std::vector<std::string>{
                "info desktop SwitchedAway: input off, links closed; told 0 iPad(s) why"}));
}

TEST_F(SuspendTest, StoppingReleasesEverythingAndLogsOnlyFailures) {
  ASSERT_TRUE(connect(1, 1));
  pen(1, 1, kContact);
  frame(1, space_hold(true));
  sink_->failing.insert("release_keys");
  sink_->clear();
  take_logs();

  host_->release_all("connector stopping");
  EXPECT_EQ(sink_->calls_starting("release_pen").size(), 1u);
  EXPECT_EQ(sink_->calls_starting("release_keys").size(), 1u);
  EXPECT_EQ(take_logs(),
            (std::vector<std::string>{
                "warning release (connector stopping) had 1 failures; retried on the next tick"}));
}

// A transport may report a close back while it is being asked to close: the host must have let
// go of its lock by then.
class ReentrantLinks final : public LinkSender {
 public:
  explicit ReentrantLinks(Host& host) : host_(host) {}
  void send_command(const LinkKey&, Bytes) override {}
  void try_again() override {}
  void close(const LinkKey& link, GoodbyeReason reason) override {
    host_.on_closed(link, LinkEnd{LinkEnd::Local{reason}});
  }

 private:
  Host& host_;
};

TEST_F(SuspendTest, CloseReportedBackFromInsideTheSenderIsTakenAtOnce) {
  host_->attach_links(std::make_shared<ReentrantLinks>(*host_));
  ASSERT_TRUE(connect(1, 1));
  host_->suspend(AwayState::Locked);
  host_->resume();
  // Session 1 is gone entirely, so another iPad is welcome.
  EXPECT_TRUE(connect(2, 2));
}

}  // namespace
}  // namespace tamrin::test
