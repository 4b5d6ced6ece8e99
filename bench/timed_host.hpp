#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>

#include "bench/timing_sink.hpp"
#include "connector/headless/counting_sinks.hpp"
#include "connector/host/host.hpp"
#include "connector/host/repeating_task.hpp"
#include "connector/runtime.hpp"

namespace tamrin::bench {

// The connector's host in one process, as the connector runs it: counting sinks over a timing
// sink, and the host tick and the momentum ticker on the runtime's tasks worker. The caller
// starts the links on runtime().links() and lets go of them before stop().
class TimedHost {
 public:
  // Room for `capacity` pen samples in the timing sink.
  explicit TimedHost(std::size_t capacity);
  ~TimedHost();
  TimedHost(const TimedHost&) = delete;
  TimedHost& operator=(const TimedHost&) = delete;

  Runtime& runtime() { return *runtime_; }
  const std::shared_ptr<Host>& host() const { return host_; }
  const TimingSink& sink() const { return *sink_; }
  // CPU time the runtime's two workers have used so far, in nanoseconds.
  std::uint64_t worker_cpu_ns() const;
  // Stops the host's tasks, then the runtime; after it no handler runs.
  void stop();

 private:
  std::unique_ptr<Runtime> runtime_;
  std::ostream quiet_{nullptr};
  HeadlessTotals totals_;
  const TimingSink* sink_ = nullptr;
  std::shared_ptr<Host> host_;
  std::shared_ptr<RepeatingTask> tick_;
  std::shared_ptr<RepeatingTask> momentum_;
  pthread_t workers_[2]{};
};

}  // namespace tamrin::bench
