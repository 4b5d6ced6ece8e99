#include <asio.hpp>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>

#include "connector/platform/pace_timer.hpp"
#include "tests/windows/checks.hpp"
#include "win/windows_pace_timer.hpp"

namespace tamrin::wincheck {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What one wait's handler saw, and when.
struct Outcome {
  std::optional<asio::error_code> error;
  Clock::time_point at;
};

PaceTimer::Handler record_into(Outcome& outcome) {
  return [&outcome](const asio::error_code& error) {
    outcome.error = error;
    outcome.at = Clock::now();
  };
}

// The waits a repeating task relies on, for a timer of either kind.
void check_waits(asio::io_context& io, PaceTimer& timer) {
  // A wait ends after its delay, not before.
  Outcome plain;
  const Clock::time_point start = Clock::now();
  timer.wait(5ms, record_into(plain));
  io.restart();
  io.run();
  WIN_CHECK(plain.error && !*plain.error);
  WIN_CHECK(plain.at - start >= 5ms);

  // Waiting again ends the earlier wait at once; only the later one fires.
  Outcome replaced;
  Outcome replacing;
  timer.wait(10s, record_into(replaced));
  timer.wait(2ms, record_into(replacing));
  io.restart();
  io.run();
  WIN_CHECK(replaced.error && *replaced.error == asio::error::operation_aborted);
  WIN_CHECK(replacing.error && !*replacing.error);

  // A cancelled wait never fires.
  Outcome cancelled;
  timer.wait(10s, record_into(cancelled));
  timer.cancel();
  io.restart();
  io.run();
  WIN_CHECK(cancelled.error && *cancelled.error == asio::error::operation_aborted);
}

// The mean length of waits of 1/120 s, as the momentum ticker asks for them. Printed, not judged:
// only real Windows shows the system tick this is about.
void print_pace(asio::io_context& io, PaceTimer& timer, const char* kind) {
  constexpr int kWaits = 24;
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < kWaits; ++i) {
    Outcome outcome;
    timer.wait(std::chrono::nanoseconds(8'333'333), record_into(outcome));
    io.restart();
    io.run();
  }
  const double mean_ms =
      std::chrono::duration<double, std::milli>(Clock::now() - start).count() / kWaits;
  std::printf("  %s timer: 1/120 s waits took %.2f ms on average\n", kind, mean_ms);
}

}  // namespace

void pace_timer_checks() {
  group("pace timers");
  asio::io_context io;
  std::unique_ptr<PaceTimer> fine = make_high_resolution_pace_timer(io.get_executor());
  std::printf("  high-resolution waitable timer: %s\n", fine ? "available" : "not available");
  if (fine) {
    check_waits(io, *fine);
    print_pace(io, *fine, "high-resolution");
  }
  // The fallback, and what Fine gives where the system has no high-resolution timer.
  std::unique_ptr<PaceTimer> ordinary =
      make_pace_timer(io.get_executor(), TimerPrecision::Ordinary);
  check_waits(io, *ordinary);
  print_pace(io, *ordinary, "ordinary");
  std::unique_ptr<PaceTimer> asked = make_pace_timer(io.get_executor(), TimerPrecision::Fine);
  WIN_CHECK(asked != nullptr);
  check_waits(io, *asked);
}

}  // namespace tamrin::wincheck
