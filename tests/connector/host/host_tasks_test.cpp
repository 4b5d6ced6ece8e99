#include "connector/host/host_tasks.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "tests/connector/host/host_fixture.hpp"

namespace tamrin::test {
namespace {

using namespace std::chrono_literals;

using HostTasksTest = HostTest;

TEST_F(HostTasksTest, TickTaskRunsTheHostTick) {
  std::shared_ptr<Host> host = std::make_shared<Host>(
      HostConfig{}, std::make_unique<RecordingSink>(), [this] { return now_; });
  host->attach_links(links_);
  ASSERT_TRUE(host->on_connected(1, ipad(1)));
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

}  // namespace
}  // namespace tamrin::test
