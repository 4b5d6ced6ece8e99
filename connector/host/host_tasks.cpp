/*
 * Turns a host pass into a repeating task: each pass returns its wait, and the task rests when the
 * pass asks to or the host, under its lock, finds no work for it. A wake registered with the host
 * restarts it; the tick and the momentum ticker are built this way.
 */
#include "connector/host/host_tasks.hpp"

#include <chrono>
#include <utility>

namespace tamrin {

std::shared_ptr<RepeatingTask> start_host_task(asio::any_io_executor executor,
                                               std::shared_ptr<Host> host, HostTask task,
                                               HostPass pass, TimerPrecision precision) {
  // Taken before `host` is moved into the step, to register the wake afterwards.
  Host& woken = *host;
  std::shared_ptr<RepeatingTask> started = RepeatingTask::start(
      std::move(executor),
      [host = std::move(host), task, pass = std::move(pass)] {
        const std::chrono::nanoseconds wait = pass(*host);
        // Decided under the host's lock: work that comes after it wakes the task.
        return wait == RepeatingTask::kRest || host->rest_if_idle(task) ? RepeatingTask::kRest
                                                                        : wait;
      },
      precision);
  // Weak, as the task's step owns the host.
  woken.set_task_wake(task, [weak = std::weak_ptr<RepeatingTask>(started)] {
    // Once the task is destroyed, the wake does nothing.
    if (std::shared_ptr<RepeatingTask> task = weak.lock())
      task->wake();
  });
  return started;
}

std::shared_ptr<RepeatingTask> start_host_tick(asio::any_io_executor executor,
                                               std::shared_ptr<Host> host) {
  const std::chrono::nanoseconds interval(host->config().tick_interval);
  return start_host_task(
      std::move(executor), std::move(host), HostTask::Tick,
      [interval](Host& host) {
        host.tick();
        // The tick's wait never changes; only the host's idle check makes it rest.
        return interval;
      },
      TimerPrecision::Ordinary);
}

std::shared_ptr<RepeatingTask> start_momentum_ticker(asio::any_io_executor executor,
                                                     std::shared_ptr<Host> host) {
  return start_host_task(
      std::move(executor), std::move(host), HostTask::Momentum,
      [](Host& host) { return host.momentum_tick(); }, TimerPrecision::Fine);
}

}  // namespace tamrin
