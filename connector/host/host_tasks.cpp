#include "connector/host/host_tasks.hpp"

#include <chrono>
#include <utility>

namespace tamrin {

std::shared_ptr<RepeatingTask> start_host_tick(asio::any_io_executor executor,
                                               std::shared_ptr<Host> host) {
  const std::chrono::nanoseconds interval(host->config().tick_interval);
  return RepeatingTask::start(std::move(executor), [host = std::move(host), interval] {
    host->tick();
    return interval;
  });
}

std::shared_ptr<RepeatingTask> start_momentum_ticker(asio::any_io_executor executor,
                                                     std::shared_ptr<Host> host) {
  return RepeatingTask::start(std::move(executor),
                              [host = std::move(host)] { return host->momentum_tick(); });
}

}  // namespace tamrin
