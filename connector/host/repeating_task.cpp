#include "connector/host/repeating_task.hpp"

#include <utility>

namespace tamrin {

RepeatingTask::RepeatingTask(asio::any_io_executor executor, Step step)
    : strand_(asio::make_strand(std::move(executor))), timer_(strand_), step_(std::move(step)) {}

std::shared_ptr<RepeatingTask> RepeatingTask::start(asio::any_io_executor executor, Step step) {
  std::shared_ptr<RepeatingTask> task(new RepeatingTask(std::move(executor), std::move(step)));
  asio::post(task->strand_, [task] { task->run_step(); });
  return task;
}

void RepeatingTask::stop() {
  stopped_ = true;
  asio::post(strand_, [self = shared_from_this()] { self->timer_.cancel(); });
}

void RepeatingTask::run_step() {
  if (stopped_) {
    return;
  }
  const std::chrono::nanoseconds delay = step_();
  timer_.expires_after(delay);
  timer_.async_wait([self = shared_from_this()](const asio::error_code& error) {
    if (!error) {
      self->run_step();
    }
  });
}

}  // namespace tamrin
