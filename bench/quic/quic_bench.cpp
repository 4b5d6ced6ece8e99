// One-way pen datagram latency on loopback: a bare ngtcp2 server beside the listener's path
// (session, freshness window, LinkPort::on_datagram), both fed by the same QUIC client at 1 ms
// spacing and timed on one monotonic clock; and the handshake time to HelloAck of a paired iPad.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <asio.hpp>
#include <cstdio>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "bench/latency_figures.hpp"
#include "bench/paired_trust.hpp"
#include "bench/quic/pen_sender.hpp"
#include "bench/quic/raw_server.hpp"
#include "connector/host_clock.hpp"
#include "connector/log.hpp"
#include "core/crypto/link_identity.hpp"
#include "quic/listener.hpp"
#include "tools/tamrin-padsim/quic_client.hpp"

namespace tamrin::bench {
namespace {

using namespace std::chrono_literals;

// Samples per latency run; arrival vectors are sized one larger so numbers 1 to 3000 index them
// directly.
constexpr std::size_t kDatagrams = 3000;
// Connections timed from start to HelloAck for the handshake figure.
constexpr std::size_t kHandshakes = 30;

// Records when each released sample reaches the host, by its sample number.
class TimingHost : public LinkPort {
 public:
  // Every entry starts at 0, which latencies() treats as never arrived.
  explicit TimingHost(std::size_t capacity) : arrivals(capacity, 0) {}
  // Accepts every connection; the other callbacks do nothing, so only datagram arrival times are
  // recorded.
  bool on_connected(const LinkKey&, const PeerCertificate&) override { return true; }
  void on_datagram(const LinkKey&, ByteView sample, std::uint64_t) override {
    const std::uint64_t now = padsim::monotonic_now();
    // The number is read little-endian from bytes 4 to 7, e.g. bytes 02 01 00 00 give 258; byte 7
    // is cast first so shifting a value of 128 or more by 24 does not overflow a signed int.
    const std::uint32_t number =
        sample[4] | sample[5] << 8 | sample[6] << 16 | static_cast<std::uint32_t>(sample[7]) << 24;
    // Numbers past the capacity are dropped, and a repeated number keeps the later arrival.
    if (number < arrivals.size()) {
      arrivals[number] = now;
    }
  }
  void on_control_frame(const LinkKey&, ByteView, std::uint64_t) override {}
  void on_opened(const LinkKey&) override {}
  void on_identified(const LinkKey&, const PeerFingerprint&) override {}
  void on_cable_request(const LinkKey&, const PeerCertificate&, bool, std::uint64_t) override {}
  void on_closed(const LinkKey&, const LinkEnd&) override {}
  void on_tls_refused(const std::optional<PeerCertificate>&, std::optional<PairRefusal>) override {}
  void on_pairing_result(const LinkKey&, const PairOutcome&, const PeerCertificate&) override {}
  void on_allow_request(const LinkKey&, std::string_view, std::uint32_t,
                        const PeerCertificate&) override {}

  std::vector<std::uint64_t> arrivals;
};

// Within the single iteration, the bare server runs first as the floor, then one listener serves
// 30 handshake-only connections followed by one 3000-sample connection.
void BM_PenDatagramLatency(benchmark::State& state) {
  const LinkIdentity server = fresh_identity("Bench PC").value();
  const LinkIdentity ipad = fresh_identity("Bench iPad").value();
  LatencyFigures raw;
  LatencyFigures ours;
  LatencyFigures handshake;
  for (auto _ : state) {
    // The floor: the bare server.
    {
      RawServer floor(server, kDatagrams + 1);
      asio::io_context client_io;
      // Without the link protocol the sender starts as soon as the handshake is confirmed, since
      // the bare server answers no Hello.
      PenSender sender(client_io, {.speak_link = false, .count = kDatagrams});
      sender.start(ipad, floor.port());
      auto done = sender.finished();
      std::thread runner([&] { client_io.run(); });
      // The wait is bounded; a run that never closes is stopped after 30 s and whatever arrived is
      // still measured.
      done.wait_for(30s);
      client_io.stop();
      runner.join();
      floor.stop();
      // Sends and arrivals are paired by sample number; unmatched numbers add nothing.
      raw = latency_figures(latencies(sender.log().sent, floor.arrivals()));
    }
    // The listener's path, the iPad paired.
    {
      asio::io_context io;
      // The work guard keeps both workers' run() from returning while the listener is idle between
      // connections; it is reset only at shutdown.
      auto work = asio::make_work_guard(io);
      auto trust = trust_with(ipad.fingerprint);
      // Its arrivals are read only after both workers are joined, so no handler writes them during
      // the read.
      auto host = std::make_shared<TimingHost>(kDatagrams + 1);
      auto listener =
          Listener::listen(io, {asio::ip::make_address("127.0.0.1"), 0},
                           std::make_shared<const LinkIdentity>(fresh_identity("Bench PC").value()),
                           trust, host, ListenerConfig{.clock = host_clock_now, .log = log_write})
              .value();
      const std::uint16_t port = listener->local_address().value().port();
      // Both threads run the same io_context, so listener handlers may run on either.
      std::thread workers[2] = {std::thread([&] { io.run(); }), std::thread([&] { io.run(); })};

      std::vector<double> handshakes;
      for (std::size_t i = 0; i < kHandshakes; ++i) {
        asio::io_context client_io;
        // With count 0 the pacer calls done at once after HelloAck, so each connection measures
        // only the handshake and then closes.
        PenSender sender(client_io, {.speak_link = true, .count = 0});
        sender.start(ipad, port);
        auto done = sender.finished();
        std::thread runner([&] { client_io.run(); });
        done.wait_for(10s);
        client_io.stop();
        runner.join();
        // ready_at stays 0 when HelloAck never came, and that run is left out; nanoseconds over
        // 1000 give µs, e.g. 1,500,000 ns becomes 1500 µs.
        if (sender.log().ready_at != 0) {
          handshakes.push_back(static_cast<double>(sender.log().ready_at - sender.started) /
                               1000.0);
        }
        // Let the listener see the close before the next one.
        std::this_thread::sleep_for(20ms);
      }
      // Handshake figures stay in µs like the others; the counter and the printout divide by 1000
      // for ms.
      handshake = latency_figures(handshakes);

      asio::io_context client_io;
      // This connection speaks the link too, so sending starts only after HelloAck, at the default
      // 1 ms spacing.
      PenSender sender(client_io, {.speak_link = true, .count = kDatagrams});
      sender.start(ipad, port);
      auto done = sender.finished();
      std::thread runner([&] { client_io.run(); });
      done.wait_for(30s);
      client_io.stop();
      runner.join();

      // Shutdown is awaited for at most 5 s before the guard is released and the context stopped.
      std::promise<void> closed;
      listener->shutdown([&] { closed.set_value(); });
      closed.get_future().wait_for(5s);
      work.reset();
      io.stop();
      for (auto& worker : workers) {
        worker.join();
      }
      // Both vectors hold kDatagrams + 1 entries, covering sample numbers 1 to 3000.
      ours = latency_figures(latencies(sender.log().sent, host->arrivals));
    }
  }
  state.counters["raw_median_us"] = raw.median_us;
  state.counters["raw_p99_us"] = raw.p99_us;
  state.counters["ours_median_us"] = ours.median_us;
  state.counters["ours_p99_us"] = ours.p99_us;
  // A floor figure of 0 gives a ratio of 0 instead of dividing by zero.
  state.counters["median_ratio"] = raw.median_us > 0 ? ours.median_us / raw.median_us : 0;
  state.counters["p99_ratio"] = raw.p99_us > 0 ? ours.p99_us / raw.p99_us : 0;
  // The handshake median was kept in µs and is converted to ms only here and in the printout.
  state.counters["handshake_median_ms"] = handshake.median_us / 1000.0;
  std::printf(
      "raw: %zu datagrams, median %.1f us, p99 %.1f us\n"
      "ours: %zu datagrams, median %.1f us, p99 %.1f us\n"
      "ratio: median %.2f, p99 %.2f\n"
      "handshake to HelloAck: %zu runs, median %.2f ms, p99 %.2f ms\n",
      raw.samples, raw.median_us, raw.p99_us, ours.samples, ours.median_us, ours.p99_us,
      raw.median_us > 0 ? ours.median_us / raw.median_us : 0.0,
      raw.p99_us > 0 ? ours.p99_us / raw.p99_us : 0.0, handshake.samples,
      handshake.median_us / 1000.0, handshake.p99_us / 1000.0);
}
// The body runs exactly once, and times are reported in seconds.
BENCHMARK(BM_PenDatagramLatency)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace tamrin::bench
