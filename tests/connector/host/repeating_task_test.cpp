#include "connector/host/repeating_task.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace tamrin {
namespace {

using namespace std::chrono_literals;

TEST(RepeatingTaskTest, RunsStepsUntilStopped) {
  asio::io_context context;
  int steps = 0;
  std::shared_ptr<RepeatingTask> task;
  task = RepeatingTask::start(context.get_executor(), [&] {
    ++steps;
    if (steps == 3) {
      task->stop();
    }
    return std::chrono::nanoseconds(1ms);
  });
  // run() returns only once no timer is left waiting, so the stop also ended the wait.
  context.run();
  EXPECT_EQ(steps, 3);
}

TEST(RepeatingTaskTest, WaitsTheDelayTheStepAsksFor) {
  asio::io_context context;
  std::vector<std::chrono::steady_clock::time_point> times;
  std::shared_ptr<RepeatingTask> task;
  task = RepeatingTask::start(context.get_executor(), [&] {
    times.push_back(std::chrono::steady_clock::now());
    if (times.size() == 2) {
      task->stop();
    }
    return std::chrono::nanoseconds(30ms);
  });
  context.run();
  ASSERT_EQ(times.size(), 2u);
  EXPECT_GE(times[1] - times[0], 30ms);
}

}  // namespace
}  // namespace tamrin
