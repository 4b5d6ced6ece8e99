#include "connector/host/repeating_task.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "connector/log.hpp"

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

TEST(RepeatingTaskTest, RestingTaskRunsAgainOnlyWhenWoken) {
  asio::io_context context;
  int steps = 0;
  std::shared_ptr<RepeatingTask> task;
  task = RepeatingTask::start(context.get_executor(), [&] {
    ++steps;
    if (steps < 3)
      return RepeatingTask::kRest;
    if (steps == 5)
      task->stop();
    return std::chrono::nanoseconds(1ms);
  });
  // run() returns once nothing is left to do: a resting task keeps no timer.
  context.run();
  EXPECT_EQ(steps, 1);
  task->wake();
  context.restart();
  context.run();
  EXPECT_EQ(steps, 2);
  // Woken, it runs on at the pace its steps ask for until stopped.
  task->wake();
  context.restart();
  context.run();
  EXPECT_EQ(steps, 5);
}

// A timer whose every wait fails, as a waitable timer the system refuses to set would.
class FailingTimer final : public PaceTimer {
 public:
  explicit FailingTimer(asio::any_io_executor executor) : executor_(std::move(executor)) {}
  void wait(std::chrono::nanoseconds /*delay*/, Handler done) override {
    asio::post(executor_, [done = std::move(done)] { done(asio::error::fault); });
  }
  void cancel() override {}

 private:
  asio::any_io_executor executor_;
};

TEST(RepeatingTaskTest, FailedTimerIsReplacedAndTheTaskRunsOn) {
  log_init(std::nullopt);
  asio::io_context context;
  int steps = 0;
  std::shared_ptr<RepeatingTask> task;
  task = RepeatingTask::start(
      context.get_executor(),
      [&] {
        if (++steps == 3)
          task->stop();
        return std::chrono::nanoseconds(1ms);
      },
      [](asio::any_io_executor strand) { return std::make_unique<FailingTimer>(strand); });
  ::testing::internal::CaptureStderr();
  context.run();
  const std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(steps, 3);
  EXPECT_EQ(logged.rfind("warning task timer failed: ", 0), 0u) << logged;
}

struct ThrowingStepCase {
  std::string name;
  std::function<void()> fail;
  std::string logged;
};

// One failing step must neither end the worker thread's run loop nor the task.
TEST(RepeatingTaskTest, StepThatThrowsIsLoggedAndTheTaskRunsOn) {
  log_init(std::nullopt);
  const ThrowingStepCase cases[] = {
      {"standard exception", [] { throw std::runtime_error("tick fell over"); },
       "warning task step failed: tick fell over\n"},
      {"allocation failure", [] { throw std::bad_alloc(); },
       "warning task step failed: std::bad_alloc\n"},
      {"anything else", [] { throw 7; }, "warning task step failed: unknown exception\n"},
  };
  for (const ThrowingStepCase& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context context;
    int steps = 0;
    std::shared_ptr<RepeatingTask> task;
    task = RepeatingTask::start(context.get_executor(), [&] {
      ++steps;
      if (steps == 1) {
        c.fail();
      }
      if (steps == 3) {
        task->stop();
      }
      return std::chrono::nanoseconds(1ms);
    });
    ::testing::internal::CaptureStderr();
    EXPECT_NO_THROW(context.run());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.logged);
    EXPECT_EQ(steps, 3);
  }
}

}  // namespace
}  // namespace tamrin
