#pragma once

#include <asio.hpp>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/result.hpp"

namespace tamrin {

// The asynchronous runtime: exactly two worker threads, each running an I/O context of its own
// with I/O and timers, until stop(), also when no work is queued. The links (the Wi-Fi listener
// with its connections, the USB link manager) run on the first, the host's periodic tasks on the
// second. One thread per context means an event is handled by the thread that woke for it: a
// context shared by two threads hands the reactor to the other thread at every packet and every
// timer, which costs wake-ups and latency on the pen path.
class Runtime {
 public:
  // Why the runtime could not be built: the system's reason.
  struct Error {
    std::string text;
  };

  static Result<std::unique_ptr<Runtime>, Error> start();

  // Stops the workers and waits for them; once done, no handler runs any more.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& links() { return links_; }
  asio::io_context& tasks() { return tasks_; }
  void stop();

 private:
  Runtime() = default;

  // Each context is run by one thread only, which the hint lets Asio rely on.
  asio::io_context links_{1};
  asio::io_context tasks_{1};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> links_work_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> tasks_work_;
  std::vector<std::thread> workers_;
};

}  // namespace tamrin
