#pragma once

#include <asio.hpp>
#include <memory>

#include "connector/host/host.hpp"
#include "connector/host/repeating_task.hpp"

namespace tamrin {

// The host tick, every tick_interval (100 ms), until the task is stopped.
std::shared_ptr<RepeatingTask> start_host_tick(asio::any_io_executor executor,
                                               std::shared_ptr<Host> host);
// The momentum-scroll ticker: one pass, then the wait the pass asks for.
std::shared_ptr<RepeatingTask> start_momentum_ticker(asio::any_io_executor executor,
                                                     std::shared_ptr<Host> host);

}  // namespace tamrin
