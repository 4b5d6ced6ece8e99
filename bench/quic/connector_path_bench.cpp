// The whole connector path for pen samples, on loopback, beside the bare ngtcp2 floor of the same
// run: simulated iPad datagram -> listener -> session -> host -> counting sinks, with the host
// tick and the momentum ticker running as in the headless connector.
//   BM_ConnectorPenLatency:    one-way latency at 240 samples/s, to the sink's begin_pen_sample;
//                              the floor and the connector take turns.
//   BM_ConnectorPenThroughput: samples per second as fast as the client sends for 10 s, and the
//                              CPU time of the connector's two worker threads per sample.

#include <benchmark/benchmark.h>

#include <asio.hpp>
#include <cstdio>
#include <future>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "bench/latency_figures.hpp"
#include "bench/latency_turns.hpp"
#include "bench/paired_trust.hpp"
#include "bench/pen_pacer.hpp"
#include "bench/quic/pen_sender.hpp"
#include "bench/quic/raw_server.hpp"
#include "bench/timed_host.hpp"
#include "connector/host_clock.hpp"
#include "connector/log.hpp"
#include "core/crypto/link_identity.hpp"
#include "quic/listener.hpp"

namespace tamrin::bench {
namespace {

using namespace std::chrono_literals;

// Runs one simulated iPad with `plan` against `port` on its own thread until it closes.
void run_sender(PenSender& sender, asio::io_context& io, const LinkIdentity& ipad,
                std::uint16_t port, std::chrono::seconds limit) {
  sender.start(ipad, port);
  auto done = sender.finished();
  std::thread runner([&] { io.run(); });
  done.wait_for(limit);
  io.stop();
  runner.join();
}

struct RawRun {
  PenSendLog log;
  std::vector<std::uint64_t> arrivals;
  double seconds = 0;
};

RawRun raw_run(const LinkIdentity& server, const LinkIdentity& ipad, PenSendPlan plan,
               std::size_t capacity) {
  RawServer floor(server, capacity);
  asio::io_context io;
  plan.speak_link = false;
  PenSender sender(io, plan);
  run_sender(sender, io, ipad, floor.port(), 60s);
  floor.stop();
  const PenSendLog& log = sender.log();
  return RawRun{log, floor.arrivals(), static_cast<double>(log.last_sent - log.first_sent) / 1e9};
}

struct ConnectorRun {
  PenSendLog log;
  std::vector<std::uint64_t> arrivals;  // by sample number, from the sink's order
  std::uint64_t on_wire = 0;
  std::size_t reached = 0;
  double seconds = 0;
  std::uint64_t worker_cpu_ns = 0;
};

// The headless connector's pieces, in one process: listener, host, counting sinks over a timing
// sink, the host tick and the momentum ticker, on the headless connector's runtime.
ConnectorRun connector_run(const LinkIdentity& ipad, PenSendPlan plan, std::size_t capacity) {
  TimedHost timed(capacity);
  auto listener =
      Listener::listen(timed.runtime().links(), {asio::ip::make_address("127.0.0.1"), 0},
                       std::make_shared<const LinkIdentity>(fresh_identity("Bench PC").value()),
                       trust_with(ipad.fingerprint), timed.host(),
                       ListenerConfig{.clock = host_clock_now, .log = log_write})
          .value();
  timed.host()->attach_links(listener);
  const std::uint16_t port = listener->local_address().value().port();
  const std::uint64_t cpu_before = timed.worker_cpu_ns();

  asio::io_context client_io;
  PenSender sender(client_io, plan);
  run_sender(sender, client_io, ipad, port, 60s);
  const std::uint64_t cpu_after = timed.worker_cpu_ns();

  std::promise<void> closed;
  listener->shutdown([&] { closed.set_value(); });
  closed.get_future().wait_for(5s);
  // The listener holds the host; letting go here ends the cycle, or each turn would leak both.
  timed.host()->attach_links(nullptr);
  timed.stop();

  ConnectorRun run;
  run.log = sender.log();
  run.on_wire = sender.on_wire;
  run.reached = timed.sink().reached();
  run.seconds = static_cast<double>(run.log.last_sent - run.log.first_sent) / 1e9;
  run.worker_cpu_ns = cpu_after - cpu_before;
  // The latency figure is only taken when every sample arrived.
  run.arrivals = timed.sink().arrivals_by_number(run.log.handed);
  return run;
}

void BM_ConnectorPenLatency(benchmark::State& state) {
  const LinkIdentity server = fresh_identity("Bench PC").value();
  const LinkIdentity ipad = fresh_identity("Bench iPad").value();
  const PenSendPlan plan{.count = kLatencySamples / kLatencyRounds, .spacing = k240Hz};
  TurnFigures figures;
  for (auto _ : state) {
    figures = take_turns(
        kLatencyRounds,
        [&] {
          RawRun floor = raw_run(server, ipad, plan, plan.count + 1);
          const std::size_t arrived = arrived_count(floor.arrivals);
          return LatencyTurn{std::move(floor.log.sent), std::move(floor.arrivals), arrived};
        },
        [&] {
          ConnectorRun run = connector_run(ipad, plan, plan.count + 1);
          return LatencyTurn{std::move(run.log.sent), std::move(run.arrivals), run.reached};
        });
  }
  report_turns(state, figures, plan, kLatencyRounds, "raw floor", "connector to sink");
}
BENCHMARK(BM_ConnectorPenLatency)->Iterations(1)->Unit(benchmark::kSecond);

void BM_ConnectorPenThroughput(benchmark::State& state) {
  const LinkIdentity server = fresh_identity("Bench PC").value();
  const LinkIdentity ipad = fresh_identity("Bench iPad").value();
  const PenSendPlan plan{.count = kThroughputCapacity - 1, .spacing = 0ns, .longest = 10s};
  double raw_rate = 0;
  double raw_sent_rate = 0;
  double rate = 0;
  double sent_rate = 0;
  double cpu_per_sample_ns = 0;
  ConnectorRun run;
  for (auto _ : state) {
    const RawRun floor = raw_run(server, ipad, plan, kThroughputCapacity);
    const std::size_t raw_arrived = arrived_count(floor.arrivals);
    raw_rate = floor.seconds > 0 ? static_cast<double>(raw_arrived) / floor.seconds : 0;
    raw_sent_rate = floor.seconds > 0 ? static_cast<double>(floor.log.handed) / floor.seconds : 0;
    run = connector_run(ipad, plan, kThroughputCapacity);
    rate = run.seconds > 0 ? static_cast<double>(run.reached) / run.seconds : 0;
    sent_rate = run.seconds > 0 ? static_cast<double>(run.log.handed) / run.seconds : 0;
    cpu_per_sample_ns =
        run.reached > 0 ? static_cast<double>(run.worker_cpu_ns) / static_cast<double>(run.reached)
                        : 0;
  }
  state.counters["raw_samples_per_s"] = raw_rate;
  state.counters["connector_samples_per_s"] = rate;
  state.counters["share_of_raw"] = raw_rate > 0 ? rate / raw_rate : 0;
  state.counters["cpu_ns_per_sample"] = cpu_per_sample_ns;
  std::printf(
      "as fast as the client sends, %.1f s\n"
      "raw floor: %.0f datagrams/s sent, %.0f arrived/s\n"
      "connector: %.0f samples/s sent, %.0f reached the sink/s (%zu of %zu, %llu on the wire), "
      "%.2f of raw\n"
      "connector CPU: %.0f ns per sample on its two workers\n",
      run.seconds, raw_sent_rate, raw_rate, sent_rate, rate, run.reached, run.log.handed,
      static_cast<unsigned long long>(run.on_wire), raw_rate > 0 ? rate / raw_rate : 0.0,
      cpu_per_sample_ns);
}
BENCHMARK(BM_ConnectorPenThroughput)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace tamrin::bench
