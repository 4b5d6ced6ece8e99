#include "connector/runtime.hpp"

#if defined(__linux__)
#include <pthread.h>
#endif

#include <system_error>
#include <utility>

namespace tamrin {
namespace {

// Named, the two workers tell apart in /proc/PID/task/*/comm, in top -H and in a debugger: the
// load scripts report wake-ups per thread by these names.
void name_this_thread([[maybe_unused]] const char* name) {
#if defined(__linux__)
  pthread_setname_np(pthread_self(), name);
#endif
}

}  // namespace

Result<std::unique_ptr<Runtime>, Runtime::Error> Runtime::start() {
  std::unique_ptr<Runtime> runtime(new Runtime());
  runtime->links_work_.emplace(runtime->links_.get_executor());
  runtime->tasks_work_.emplace(runtime->tasks_.get_executor());
  try {
    for (const auto& worker : {std::pair{&runtime->links_, "tamrin-links"},
                               std::pair{&runtime->tasks_, "tamrin-tasks"}}) {
      runtime->workers_.emplace_back([worker] {
        name_this_thread(worker.second);
        worker.first->run();
      });
    }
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
