#include "connector/host/host_tasks.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "tests/connector/host/host_fixture.hpp"

namespace tamrin::test {
namespace {

using namespace std::chrono_literals;

using HostTasksTest = HostTest;

TEST_F(HostTasksTest, TickTaskRunsTheHostTick) {
  std::shared_ptr<Host> host = std::make_shared<Host>(
      HostConfig{}, std::make_unique<RecordingSink>(), [this] { return now_; });
  host->attach_links(links_);
  ASSERT_TRUE(host->on_connected(LinkKey::wifi(1), ipad(1)));
  advance_ms(5000);

  asio::io_context context;
  std::shared_ptr<RepeatingTask> tick = start_host_tick(context.get_executor(), host);
  std::shared_ptr<RepeatingTask> momentum = start_momentum_ticker(context.get_executor(), host);
  context.run_for(50ms);
  tick->stop();
  momentum->stop();
  context.run();

  // The first tick found the session idle and closed it.
  EXPECT_EQ(links_->closes(),
            (std::vector<std::pair<std::uint64_t, GoodbyeReason>>{{1, GoodbyeReason::Replaced}}));
}

struct RestCase {
  std::string name;
  HostTask task;
  // Run before the task rests, then the work that must wake it.
  std::function<void(HostTasksTest&)> before;
  std::function<void(HostTasksTest&)> work;
};

// A resting task is woken exactly once when work for it arrives, and cannot rest while it has
// work; without a wake a task never rests, as nothing would start it again.
TEST_F(HostTasksTest, RestingTasksWakeWhenWorkArrives) {
  const auto connected = [](HostTasksTest& t) { ASSERT_TRUE(t.connect(1, 1)); };
  const RestCase cases[] = {
      {"tick, a link opens", HostTask::Tick, [](HostTasksTest&) {}, connected},
      {"momentum, a fling", HostTask::Momentum, connected,
       [](HostTasksTest& t) {
         t.frame(1, scroll_step({.phase = 1, .gesture = 7, .sequence = 1}));
         t.advance_ms(10);
         t.frame(1, scroll_step({.phase = 2, .gesture = 7, .sequence = 2, .dy = 0.05f}));
         t.advance_ms(10);
         t.frame(1, scroll_step({.phase = 3, .gesture = 7, .sequence = 3, .vy = 10}));
       }},
      {"typing, a text", HostTask::Typing, connected,
       [](HostTasksTest& t) { t.frame(1, text_frame("hi", 3)); }},
  };
  for (const RestCase& c : cases) {
    SCOPED_TRACE(c.name);
    rebuild();
    c.before(*this);
    EXPECT_FALSE(host_->rest_if_idle(c.task)) << "no wake yet";
    int wakes = 0;
    host_->set_task_wake(c.task, [&wakes] { ++wakes; });
    ASSERT_TRUE(host_->rest_if_idle(c.task));
    EXPECT_EQ(wakes, 0);
    c.work(*this);
    EXPECT_EQ(wakes, 1);
    EXPECT_FALSE(host_->rest_if_idle(c.task));
    c.work(*this);
    EXPECT_EQ(wakes, 1) << "an awake task is not woken again";
  }
}

// The tick rests again once the last link has gone and the input it held is released.
TEST_F(HostTasksTest, TickRestsOnceTheLastLinkHasGone) {
  host_->set_task_wake(HostTask::Tick, [] {});
  ASSERT_TRUE(connect(1, 1));
  pen(1, 1, kContact);
  EXPECT_FALSE(host_->rest_if_idle(HostTask::Tick));
  host_->on_closed(LinkKey::wifi(1), LinkEnd{});
  EXPECT_TRUE(host_->rest_if_idle(HostTask::Tick));
}

}  // namespace
}  // namespace tamrin::test
