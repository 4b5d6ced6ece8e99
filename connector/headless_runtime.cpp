/*
 * Runs one I/O context on worker threads kept alive by a work guard; stopping drops the guard,
 * stops the context and joins every joinable thread.
 */
#include "connector/headless_runtime.hpp"

#include <system_error>

namespace tamrin {

Result<std::unique_ptr<Runtime>, Runtime::Error> Runtime::start(std::size_t workers) {
  std::unique_ptr<Runtime> runtime(new Runtime());
  // Set before any worker starts, so run() does not return on an empty queue.
  runtime->work_.emplace(runtime->io_.get_executor());
  try {
    for (std::size_t i = 0; i < workers; ++i)
      runtime->workers_.emplace_back([io = &runtime->io_] { io->run(); });
  } catch (const std::system_error& error) {
    // The threads already started are stopped and joined by the destructor.
    return Err{Error{error.what()}};
  }
  return runtime;
}

Runtime::~Runtime() {
  stop();
}

void Runtime::stop() {
  work_.reset();
  io_.stop();
  for (std::thread& worker : workers_) {
    if (worker.joinable())
      worker.join();
  }
}

}  // namespace tamrin
