#include "connector/runtime.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace tamrin::test {
namespace {

using namespace std::chrono_literals;

// The thread that runs `io`, asked on that thread.
std::thread::id runner_of(asio::io_context& io) {
  // Shared, as the handler may still run after a failed wait has returned.
  auto id = std::make_shared<std::promise<std::thread::id>>();
  asio::post(io, [id] { id->set_value(std::this_thread::get_id()); });
  auto answer = id->get_future();
  // A worker that never runs the handler fails the test instead of hanging it.
  if (answer.wait_for(5s) != std::future_status::ready) {
    ADD_FAILURE() << "no worker ran the posted handler";
    return {};
  }
  return answer.get();
}

// The links and the host's tasks each keep one worker thread of their own, apart from the
// caller; a timer on the tasks side fires while a handler on the links side is busy.
TEST(RuntimeTest, LinksAndTasksRunOnTwoWorkerThreadsOfTheirOwn) {
  auto runtime = Runtime::start();
  ASSERT_TRUE(runtime.ok());
  const std::thread::id links = runner_of((*runtime)->links());
  const std::thread::id tasks = runner_of((*runtime)->tasks());
  EXPECT_NE(links, tasks);
  EXPECT_NE(links, std::this_thread::get_id());
  EXPECT_NE(tasks, std::this_thread::get_id());
  // Posted again, work lands on the same threads: each context has exactly one runner.
  EXPECT_EQ(runner_of((*runtime)->links()), links);
  EXPECT_EQ(runner_of((*runtime)->tasks()), tasks);

  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  asio::post((*runtime)->links(), [released] { released.wait(); });
  std::promise<void> fired;
  asio::steady_timer timer((*runtime)->tasks(), 1ms);
  timer.async_wait([&](const asio::error_code&) { fired.set_value(); });
  const std::future_status status = fired.get_future().wait_for(5s);
  release.set_value();
  EXPECT_EQ(status, std::future_status::ready);
}

}  // namespace
}  // namespace tamrin::test
