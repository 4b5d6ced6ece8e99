#pragma once

#include <asio.hpp>
#include <chrono>
#include <functional>
#include <memory>

#include "connector/host/host.hpp"
#include "connector/host/repeating_task.hpp"

namespace tamrin {

// The host tick, every tick_interval (100 ms) while the host has work for it, until the task is
// stopped; it rests in between.
std::shared_ptr<RepeatingTask> start_host_tick(asio::any_io_executor executor,
                                               std::shared_ptr<Host> host);
// The momentum-scroll ticker: one pass, then the wait the pass asks for, on a fine timer; it rests
// until a fling starts momentum.
std::shared_ptr<RepeatingTask> start_momentum_ticker(asio::any_io_executor executor,
                                                     std::shared_ptr<Host> host);
// One pass of a host task: the wait before the next, or RepeatingTask::kRest.
using HostPass = std::function<std::chrono::nanoseconds(Host&)>;
// Starts `pass` as the host's `task`: after each pass the task rests if the host has nothing for
// it, and the host wakes it when work arrives.
std::shared_ptr<RepeatingTask> start_host_task(asio::any_io_executor executor,
                                               std::shared_ptr<Host> host, HostTask task,
                                               HostPass pass, TimerPrecision precision);

}  // namespace tamrin
