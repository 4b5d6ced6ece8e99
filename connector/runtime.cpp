#include "connector/runtime.hpp"

#include <system_error>

namespace tamrin {

Result<std::unique_ptr<Runtime>, Runtime::Error> Runtime::start() {
  std::unique_ptr<Runtime> runtime(new Runtime());
  runtime->links_work_.emplace(runtime->links_.get_executor());
  runtime->tasks_work_.emplace(runtime->tasks_.get_executor());
  try {
    for (asio::io_context* io : {&runtime->links_, &runtime->tasks_})
      runtime->workers_.emplace_back([io] { io->run(); });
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
  links_work_.reset();
  tasks_work_.reset();
  links_.stop();
  tasks_.stop();
  for (std::thread& worker : workers_) {
    if (worker.joinable())
      worker.join();
  }
}

}  // namespace tamrin
