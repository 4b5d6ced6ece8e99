// The whole connector path for pen samples, on loopback, beside the bare ngtcp2 floor of the same
// run: simulated iPad datagram -> listener -> session -> host -> counting sinks, with the host
// tick and the momentum ticker running as in the headless connector.
//   BM_ConnectorPenLatency:    one-way latency at 240 samples/s, to the sink's begin_pen_sample;
//                              the floor and the connector take turns.
//   BM_ConnectorPenThroughput: samples per second as fast as the client sends for 10 s, and the
//                              CPU time of the connector's two worker threads per sample.

#include <benchmark/benchmark.h>
#include <pthread.h>

#include <asio.hpp>
#include <cstdio>
#include <ctime>
#include <future>
#include <memory>
#include <ostream>
#include <thread>
#include <utility>
#include <vector>

#include "bench/quic/pen_sender.hpp"
#include "bench/quic/raw_server.hpp"
#include "connector/counting_sinks.hpp"
#include "connector/host/host.hpp"
#include "connector/host/host_tasks.hpp"
#include "connector/runtime.hpp"
#include "core/crypto/link_identity.hpp"
#include "core/trust/memory_trust_store.hpp"
#include "core/trust/trust_state.hpp"
#include "quic/listener.hpp"

namespace tamrin::bench {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::nanoseconds k240Hz{4'166'667};
constexpr std::size_t kLatencySamples = 2400;
// The floor and the connector take turns, a share of the samples each turn, so that a slow
// stretch of the machine (this is a virtual machine) falls on both sides alike rather than on
// whichever ran during it.
constexpr std::size_t kLatencyRounds = 12;
// Room for 10 s at well above any rate loopback reaches here.
constexpr std::size_t kThroughputCapacity = 4'000'000;

// The innermost sink: notes when each pen sample reaches it, in order, and accepts everything.
class TimingSink : public InputSink {
 public:
  explicit TimingSink(std::size_t capacity) { arrivals_.reserve(capacity); }

  void begin_pen_sample() override { arrivals_.push_back(padsim::monotonic_now()); }
  Result<void, SinkError> pen(const PenFrame&) override { return {}; }
  Result<void, SinkError> secondary_click(bool, const PenFrame&) override { return {}; }
  Result<void, SinkError> key(bool, std::uint16_t) override { return {}; }
  Result<void, SinkError> modifiers(std::uint32_t, std::uint16_t) override { return {}; }
  Result<ScrollOutcome, SinkError> scroll(std::uint8_t, std::int32_t, std::int32_t) override {
    return ScrollOutcome::Posted;
  }
  Result<void, SinkError> type_text(std::span<const char16_t>) override { return {}; }
  Result<void, SinkError> tap(std::span<const KeyItem>) override { return {}; }
  ReleaseResult release_pen() override { return {}; }
  ReleaseResult release_keys() override { return {}; }
  ModifierFlags held_user_modifiers() const override { return {}; }
  bool is_reserved_shortcut(std::uint16_t, std::uint32_t) const override { return false; }
  ScreenSize screen_size() const override { return CountingSinks::kScreen; }
  std::optional<ScreenPoint> cursor_position() const override { return CountingSinks::kCentre; }

  // Arrival times in the order the samples came; read once the runtime has stopped.
  const std::vector<std::uint64_t>& arrivals() const { return arrivals_; }

 private:
  std::vector<std::uint64_t> arrivals_;
};

// CPU time of one thread in nanoseconds.
std::uint64_t thread_cpu_ns(pthread_t thread) {
  clockid_t clock{};
  timespec time{};
  if (pthread_getcpuclockid(thread, &clock) != 0 || clock_gettime(clock, &time) != 0) {
    return 0;
  }
  return static_cast<std::uint64_t>(time.tv_sec) * 1'000'000'000u +
         static_cast<std::uint64_t>(time.tv_nsec);
}

// The thread that runs `io`, asked on that thread.
pthread_t thread_of(asio::io_context& io) {
  std::promise<pthread_t> thread;
  asio::post(io, [&] { thread.set_value(pthread_self()); });
  return thread.get_future().get();
}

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
  std::vector<std::uint64_t> sent;
  std::vector<std::uint64_t> arrivals;
  std::size_t handed = 0;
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
  return RawRun{sender.sent, floor.arrivals(), sender.handed,
                static_cast<double>(sender.last_sent - sender.first_sent) / 1e9};
}

struct ConnectorRun {
  std::vector<std::uint64_t> sent;
  std::vector<std::uint64_t> arrivals;  // by sample number, from the sink's order
  std::size_t handed = 0;
  std::uint64_t on_wire = 0;
  std::size_t reached = 0;
  double seconds = 0;
  std::uint64_t worker_cpu_ns = 0;
};

// The headless connector's pieces, in one process: listener, host, counting sinks over a timing
// sink, the host tick and the momentum ticker, on the headless connector's runtime.
ConnectorRun connector_run(const LinkIdentity& ipad, PenSendPlan plan, std::size_t capacity) {
  auto runtime = Runtime::start().value();
  auto trust = trust_with(ipad);

  std::ostream quiet(nullptr);
  HeadlessTotals totals;
  auto timing = std::make_unique<TimingSink>(capacity);
  const TimingSink& sink = *timing;
  auto host = std::make_shared<Host>(
      HostConfig{}, std::make_unique<CountingSinks>(quiet, totals, std::move(timing)));
  auto listener =
      Listener::listen(runtime->links(), {asio::ip::make_address("127.0.0.1"), 0},
                       std::make_shared<const LinkIdentity>(fresh_identity("Bench PC").value()),
                       trust, host)
          .value();
  host->attach_links(listener);
  const std::uint16_t port = listener->local_address().value().port();
  const auto tick = start_host_tick(runtime->tasks().get_executor(), host);
  const auto momentum = start_momentum_ticker(runtime->tasks().get_executor(), host);
  const pthread_t workers[2] = {thread_of(runtime->links()), thread_of(runtime->tasks())};
  auto runtime_cpu_ns = [&] { return thread_cpu_ns(workers[0]) + thread_cpu_ns(workers[1]); };
  const std::uint64_t cpu_before = runtime_cpu_ns();

  asio::io_context client_io;
  PenSender sender(client_io, plan);
  run_sender(sender, client_io, ipad, port, 60s);
  const std::uint64_t cpu_after = runtime_cpu_ns();

  tick->stop();
  momentum->stop();
  std::promise<void> closed;
  listener->shutdown([&] { closed.set_value(); });
  closed.get_future().wait_for(5s);
  // The listener holds the host; letting go here ends the cycle, or each turn would leak both.
  host->attach_links(nullptr);
  runtime->stop();

  ConnectorRun run;
  run.sent = sender.sent;
  run.handed = sender.handed;
  run.on_wire = sender.on_wire;
  run.reached = sink.arrivals().size();
  run.seconds = static_cast<double>(sender.last_sent - sender.first_sent) / 1e9;
  run.worker_cpu_ns = cpu_after - cpu_before;
  // Samples leave the freshness window in order, so the k-th arrival is sample k while none is
  // lost; the latency figure is only taken when every sample arrived.
  if (run.reached == run.handed) {
    run.arrivals.assign(1, 0);
    run.arrivals.insert(run.arrivals.end(), sink.arrivals().begin(), sink.arrivals().end());
  }
  return run;
}

void BM_ConnectorPenLatency(benchmark::State& state) {
  const LinkIdentity server = fresh_identity("Bench PC").value();
  const LinkIdentity ipad = fresh_identity("Bench iPad").value();
  constexpr std::size_t kPerRound = kLatencySamples / kLatencyRounds;
  const PenSendPlan plan{.count = kPerRound, .spacing = k240Hz};
  LatencyFigures raw;
  LatencyFigures ours;
  std::size_t reached = 0;
  for (auto _ : state) {
    std::vector<double> raw_latencies;
    std::vector<double> our_latencies;
    for (std::size_t round = 0; round < kLatencyRounds; ++round) {
      const RawRun floor = raw_run(server, ipad, plan, kPerRound + 1);
      const auto raw_round = latencies(floor.sent, floor.arrivals);
      raw_latencies.insert(raw_latencies.end(), raw_round.begin(), raw_round.end());
      const ConnectorRun run = connector_run(ipad, plan, kPerRound + 1);
      reached += run.reached;
      // A turn that lost a sample has no arrival times to pair with its sends: it adds none.
      const auto our_round = latencies(run.sent, run.arrivals);
      our_latencies.insert(our_latencies.end(), our_round.begin(), our_round.end());
    }
    raw = latency_figures(std::move(raw_latencies));
    ours = latency_figures(std::move(our_latencies));
  }
  const double median_ratio = raw.median_us > 0 ? ours.median_us / raw.median_us : 0;
  const double p99_ratio = raw.p99_us > 0 ? ours.p99_us / raw.p99_us : 0;
  state.counters["raw_median_us"] = raw.median_us;
  state.counters["raw_p99_us"] = raw.p99_us;
  state.counters["connector_median_us"] = ours.median_us;
  state.counters["connector_p99_us"] = ours.p99_us;
  state.counters["median_ratio"] = median_ratio;
  state.counters["p99_ratio"] = p99_ratio;
  std::printf(
      "240 Hz, %zu samples in %zu turns\n"
      "raw floor: %zu arrived, median %.1f us, p99 %.1f us\n"
      "connector to sink: %zu arrived, %zu timed, median %.1f us, p99 %.1f us\n"
      "ratio: median %.2f, p99 %.2f\n",
      kLatencySamples, kLatencyRounds, raw.samples, raw.median_us, raw.p99_us, reached,
      ours.samples, ours.median_us, ours.p99_us, median_ratio, p99_ratio);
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
    std::size_t raw_arrived = 0;
    for (std::uint64_t at : floor.arrivals) {
      raw_arrived += at != 0 ? 1 : 0;
    }
    raw_rate = floor.seconds > 0 ? static_cast<double>(raw_arrived) / floor.seconds : 0;
    raw_sent_rate = floor.seconds > 0 ? static_cast<double>(floor.handed) / floor.seconds : 0;
    run = connector_run(ipad, plan, kThroughputCapacity);
    rate = run.seconds > 0 ? static_cast<double>(run.reached) / run.seconds : 0;
    sent_rate = run.seconds > 0 ? static_cast<double>(run.handed) / run.seconds : 0;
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
      run.seconds, raw_sent_rate, raw_rate, sent_rate, rate, run.reached, run.handed,
      static_cast<unsigned long long>(run.on_wire), raw_rate > 0 ? rate / raw_rate : 0.0,
      cpu_per_sample_ns);
}
BENCHMARK(BM_ConnectorPenThroughput)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace tamrin::bench
