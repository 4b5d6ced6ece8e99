#pragma once

#include <asio.hpp>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/result.hpp"

namespace tamrin {

// The asynchronous runtime: one I/O context run by a fixed number of worker threads, with I/O
// and timers. It runs until stop(), also when no work is queued.
class Runtime {
 public:
  // Why the runtime could not be built: the system's reason.
  struct Error {
    std::string text;
  };

  static Result<std::unique_ptr<Runtime>, Error> start(std::size_t workers);

  // Stops the workers and waits for them; once done, no handler runs any more.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& io() { return io_; }
  void stop();

 private:
  Runtime() = default;

  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> workers_;
};

}  // namespace tamrin
