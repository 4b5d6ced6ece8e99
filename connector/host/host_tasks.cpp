#include "connector/host/host_tasks.hpp"

#include <chrono>
#include <utility>

namespace tamrin {

std::shared_ptr<RepeatingTask> start_host_task(asio::any_io_executor executor, Host& host,
                                               HostTask task, RepeatingTask::Step step,
                                               TimerPrecision precision) {
  std::shared_ptr<RepeatingTask> started =
      RepeatingTask::start(std::move(executor), std::move(step), precision);
  // Weak, as the task's step owns the host.
  host.set_task_wake(task, [weak = std::weak_ptr<RepeatingTask>(started)] {
    if (std::shared_ptr<RepeatingTask> task = weak.lock())
      task->wake();
  });
  return started;
}

std::shared_ptr<RepeatingTask> start_host_tick(asio::any_io_executor executor,
                                               std::shared_ptr<Host> host) {
  const std::chrono::nanoseconds interval(host->config().tick_interval);
  Host& woken = *host;
  return start_host_task(
      std::move(executor), woken, HostTask::Tick,
      [host = std::move(host), interval] {
        host->tick();
        return host->rest_if_idle(HostTask::Tick) ? RepeatingTask::kRest : interval;
      },
      TimerPrecision::Ordinary);
}

std::shared_ptr<RepeatingTask> start_momentum_ticker(asio::any_io_executor executor,
                                                     std::shared_ptr<Host> host) {
  Host& woken = *host;
  return start_host_task(
      std::move(executor), woken, HostTask::Momentum,
      [host = std::move(host)] {
        const std::chrono::nanoseconds wait = host->momentum_tick();
        return host->rest_if_idle(HostTask::Momentum) ? RepeatingTask::kRest : wait;
      },
      TimerPrecision::Fine);
}

}  // namespace tamrin
