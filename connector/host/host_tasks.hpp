#pragma once

#include <asio.hpp>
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
// Starts `step` as the host's `task`, woken by the host when it has rested and work arrives.
std::shared_ptr<RepeatingTask> start_host_task(asio::any_io_executor executor, Host& host,
                                               HostTask task, RepeatingTask::Step step,
                                               TimerPrecision precision);

}  // namespace tamrin
