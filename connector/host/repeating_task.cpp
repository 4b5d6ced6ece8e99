#include "connector/host/repeating_task.hpp"

#include <fmt/format.h>

#include <exception>
#include <string_view>
#include <utility>

#include "connector/log.hpp"

namespace tamrin {
namespace {

// A failed step gives no delay of its own; the next try comes at the host tick's pace.
constexpr std::chrono::milliseconds kRetryAfterFailure{100};

void log_step_failure(std::string_view what) noexcept {
  try {
    log_write(LogLevel::Warning, fmt::format("task step failed: {}", what));
  } catch (...) {
    // Not even the line could be built; the task still goes on.
  }
}

}  // namespace

RepeatingTask::RepeatingTask(asio::any_io_executor executor, Step step,
                             const TimerMaker& make_timer)
    : strand_(asio::make_strand(std::move(executor))),
      timer_(make_timer(strand_)),
      step_(std::move(step)) {}

std::shared_ptr<RepeatingTask> RepeatingTask::start(asio::any_io_executor executor, Step step,
                                                    TimerPrecision precision) {
  return start(std::move(executor), std::move(step), [precision](asio::any_io_executor strand) {
    return make_pace_timer(std::move(strand), precision);
  });
}

std::shared_ptr<RepeatingTask> RepeatingTask::start(asio::any_io_executor executor, Step step,
                                                    const TimerMaker& make_timer) {
  std::shared_ptr<RepeatingTask> task(
      new RepeatingTask(std::move(executor), std::move(step), make_timer));
  asio::post(task->strand_, [task] { task->run_step(); });
  return task;
}

void RepeatingTask::stop() {
  stopped_ = true;
  asio::post(strand_, [self = shared_from_this()] { self->timer_->cancel(); });
}

void RepeatingTask::wake() {
  asio::post(strand_, [self = shared_from_this()] {
    if (self->resting_) {
      self->resting_ = false;
      self->run_step();
    }
  });
}

void RepeatingTask::run_step() {
  if (stopped_) {
    return;
  }
  const std::chrono::nanoseconds delay = run_step_safely();
  if (delay == kRest) {
    resting_ = true;
    return;
  }
  timer_->wait(delay, [self = shared_from_this()](const asio::error_code& error) {
    if (!error) {
      self->run_step();
    } else if (error != asio::error::operation_aborted) {
      // Replaced after this handler, so that the failed timer is not destroyed inside its own.
      asio::post(self->strand_, [self, error] { self->replace_failed_timer(error); });
    }
  });
}

void RepeatingTask::replace_failed_timer(const asio::error_code& error) {
  try {
    log_write(LogLevel::Warning,
              fmt::format("task timer failed: {}; using the ordinary timer", error.message()));
  } catch (...) {
    // The line could not be built; the task still goes on.
  }
  timer_ = make_steady_pace_timer(strand_);
  run_step();
}

std::chrono::nanoseconds RepeatingTask::run_step_safely() {
  // An exception leaving the step would end the worker thread's run loop, and with it every task
  // on that thread; after start-up a failure is logged and survived.
  try {
    return step_();
  } catch (const std::exception& error) {
    log_step_failure(error.what());
  } catch (...) {
    log_step_failure("unknown exception");
  }
  return kRetryAfterFailure;
}

}  // namespace tamrin
