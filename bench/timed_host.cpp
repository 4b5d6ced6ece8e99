/*
 * Builds the connector's host over a timing sink on a freshly started runtime and starts its two
 * repeating tasks on the tasks worker. It records the pthread of each worker so their CPU clocks
 * can be read later. stop() ends the tasks before it stops the runtime.
 */
#include "bench/timed_host.hpp"

#include <ctime>
#include <future>
#include <utility>

#include "connector/host/host_tasks.hpp"

namespace tamrin::bench {
namespace {

// CPU time of one thread in nanoseconds.
std::uint64_t thread_cpu_ns(pthread_t thread) {
  clockid_t clock{};
  timespec time{};
  // A thread whose CPU clock cannot be read counts as 0 ns.
  if (pthread_getcpuclockid(thread, &clock) != 0 || clock_gettime(clock, &time) != 0) {
    return 0;
  }
  return static_cast<std::uint64_t>(time.tv_sec) * 1'000'000'000u +
         static_cast<std::uint64_t>(time.tv_nsec);
}

// The thread that runs `io`, asked on that thread.
pthread_t thread_of(asio::io_context& io) {
  std::promise<pthread_t> thread;
  // Blocks until io runs the posted handler, so io must already be running on its worker.
  asio::post(io, [&] { thread.set_value(pthread_self()); });
  return thread.get_future().get();
}

}  // namespace

TimedHost::TimedHost(std::size_t capacity) : runtime_(Runtime::start().value()) {
  auto timing = std::make_unique<TimingSink>(capacity);
  sink_ = timing.get();
  host_ = std::make_shared<Host>(
      HostConfig{}, std::make_unique<CountingSinks>(quiet_, totals_, std::move(timing)));
  tick_ = start_host_tick(runtime_->tasks().get_executor(), host_);
  momentum_ = start_momentum_ticker(runtime_->tasks().get_executor(), host_);
  workers_[0] = thread_of(runtime_->links());
  workers_[1] = thread_of(runtime_->tasks());
}

TimedHost::~TimedHost() {
  stop();
}

std::uint64_t TimedHost::worker_cpu_ns() const {
  return thread_cpu_ns(workers_[0]) + thread_cpu_ns(workers_[1]);
}

void TimedHost::stop() {
  // tick_ is reset by the first call, so a second stop(), such as the one from the destructor,
  // only stops the runtime again.
  if (tick_) {
    tick_->stop();
    momentum_->stop();
    tick_.reset();
    momentum_.reset();
  }
  runtime_->stop();
}

}  // namespace tamrin::bench
