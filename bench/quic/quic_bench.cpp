// One-way pen datagram latency on loopback: a bare ngtcp2 server beside the listener's path
// (session, freshness window, LinkHost::on_datagram), both fed by the same QUIC client at 1 ms
// spacing and timed on one monotonic clock; and the handshake time to HelloAck of a paired iPad.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <asio.hpp>
#include <cstdio>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "bench/quic/raw_server.hpp"
#include "core/crypto/link_identity.hpp"
#include "core/trust/memory_trust_store.hpp"
#include "core/trust/trust_state.hpp"
#include "core/wire/record.hpp"
#include "core/wire/record_assembler.hpp"
#include "quic/listener.hpp"
#include "tools/tamrin-padsim/pen_encoding.hpp"
#include "tools/tamrin-padsim/pen_stream.hpp"
#include "tools/tamrin-padsim/quic_client.hpp"

namespace tamrin::bench {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kDatagrams = 3000;
constexpr std::size_t kHandshakes = 30;

// Records when each released sample reaches the host, by its sample number.
class TimingHost : public LinkHost {
 public:
  explicit TimingHost(std::size_t capacity) : arrivals(capacity, 0) {}
  bool on_connected(std::uint64_t, const PeerCertificate&) override { return true; }
  void on_datagram(std::uint64_t, ByteView sample, std::uint64_t) override {
    const std::uint64_t now = padsim::monotonic_now();
    const std::uint32_t number =
        sample[4] | sample[5] << 8 | sample[6] << 16 | static_cast<std::uint32_t>(sample[7]) << 24;
    if (number < arrivals.size()) {
      arrivals[number] = now;
    }
  }
  void on_control_frame(std::uint64_t, ByteView, std::uint64_t) override {}
  void on_closed(std::uint64_t, const LinkEnd&) override {}
  void on_tls_refused(const std::optional<PeerCertificate>&, std::optional<PairRefusal>) override {}
  void on_pairing_result(std::uint64_t, const PairOutcome&, const PeerCertificate&) override {}
  void on_allow_request(std::uint64_t, std::string_view, std::uint32_t,
                        const PeerCertificate&) override {}

  std::vector<std::uint64_t> arrivals;
};

// A client that, once usable (handshake confirmed, or HelloAck when it speaks the link), sends
// `count` pen datagrams 1 ms apart and notes when each left.
class Sender : public padsim::QuicClientEvents {
 public:
  Sender(asio::io_context& io, bool speak_link, std::size_t count)
      : sent(count + 1, 0), io_(io), speak_link_(speak_link), count_(count), timer_(io) {}

  void start(const LinkIdentity& own, std::uint16_t port) {
    started = padsim::monotonic_now();
    padsim::QuicClientConfig config;
    config.remote = {asio::ip::make_address("127.0.0.1"), port};
    config.certificate = own.certificate;
    const ByteView key = own.pkcs8.view();
    config.private_key.assign(key.begin(), key.end());
    client_ = padsim::QuicClient::connect(io_, config, *this).value();
  }

  void on_confirmed() override {
    if (!speak_link_) {
      ready();
      return;
    }
    stream_ = client_->open_bidi_stream().value();
    client_->send_stream(stream_, encode_record(Hello{VersionRange{1, 7}, 1200}).value());
  }
  void on_stream_data(std::int64_t, ByteView data, bool) override {
    for (Message& message : records_.push(data).messages) {
      if (std::holds_alternative<HelloAck>(message)) {
        ready();
      } else if (const auto* ping = std::get_if<Ping>(&message)) {
        client_->send_stream(stream_, encode_record(Pong{ping->number, ping->send_time}).value());
      }
    }
  }
  void on_datagram(ByteView) override {}
  void on_closed(const padsim::QuicEnd&) override { finished_.set_value(); }

  std::future<void> finished() { return finished_.get_future(); }

  std::uint64_t started = 0;
  std::uint64_t ready_at = 0;
  std::vector<std::uint64_t> sent;

 private:
  void ready() {
    ready_at = padsim::monotonic_now();
    send(1);
  }
  void send(std::size_t number) {
    if (number > count_) {
      timer_.expires_after(200ms);
      timer_.async_wait([this](const asio::error_code&) { client_->close(); });
      return;
    }
    PenSample sample;
    sample.sample_number = static_cast<std::uint32_t>(number);
    sample.x = 0.5f;
    sample.y = 0.5f;
    const std::uint64_t now = padsim::monotonic_now();
    sent[number] = now;
    client_->send_datagram(stream_pen_.next(padsim::encode_pen_sample(sample), now));
    timer_.expires_after(1ms);
    timer_.async_wait([this, number](const asio::error_code& error) {
      if (!error) {
        send(number + 1);
      }
    });
  }

  asio::io_context& io_;
  const bool speak_link_;
  const std::size_t count_;
  asio::steady_timer timer_;
  std::unique_ptr<padsim::QuicClient> client_;
  std::int64_t stream_ = -1;
  RecordAssembler records_;
  padsim::PenStream stream_pen_{padsim::DatagramForm::V2};
  std::promise<void> finished_;
};

struct Figures {
  double median_us = 0;
  double p99_us = 0;
  std::size_t samples = 0;
};

Figures figures(std::vector<double> values) {
  Figures out;
  out.samples = values.size();
  if (values.empty()) {
    return out;
  }
  std::sort(values.begin(), values.end());
  out.median_us = values[values.size() / 2];
  out.p99_us = values[std::min(values.size() - 1, values.size() * 99 / 100)];
  return out;
}

std::vector<double> latencies(const std::vector<std::uint64_t>& sent,
                              const std::vector<std::uint64_t>& arrived) {
  std::vector<double> out;
  for (std::size_t i = 1; i < sent.size() && i < arrived.size(); ++i) {
    if (sent[i] != 0 && arrived[i] >= sent[i]) {
      out.push_back(static_cast<double>(arrived[i] - sent[i]) / 1000.0);
    }
  }
  return out;
}

void BM_PenDatagramLatency(benchmark::State& state) {
  const LinkIdentity server = fresh_identity("Bench PC").value();
  const LinkIdentity ipad = fresh_identity("Bench iPad").value();
  Figures raw;
  Figures ours;
  Figures handshake;
  for (auto _ : state) {
    // The floor: the bare server.
    {
      RawServer floor(server, kDatagrams + 1);
      asio::io_context client_io;
      Sender sender(client_io, false, kDatagrams);
      sender.start(ipad, floor.port());
      auto done = sender.finished();
      std::thread runner([&] { client_io.run(); });
      done.wait_for(30s);
      client_io.stop();
      runner.join();
      floor.stop();
      raw = figures(latencies(sender.sent, floor.arrivals()));
    }
    // The listener's path, the iPad paired.
    {
      asio::io_context io;
      auto work = asio::make_work_guard(io);
      auto store = std::make_shared<MemoryTrustStore>();
      TrustBook book;
      book.add_or_replace(TrustBookEntry{"Bench iPad", ipad.fingerprint});
      (void)store->save(book);
      auto trust = std::make_shared<SharedTrustState>(TrustState::open(store).value());
      auto host = std::make_shared<TimingHost>(kDatagrams + 1);
      auto listener =
          Listener::listen(io, {asio::ip::make_address("127.0.0.1"), 0},
                           std::make_shared<const LinkIdentity>(fresh_identity("Bench PC").value()),
                           trust, host)
              .value();
      const std::uint16_t port = listener->local_address().value().port();
      std::thread workers[2] = {std::thread([&] { io.run(); }), std::thread([&] { io.run(); })};

      std::vector<double> handshakes;
      for (std::size_t i = 0; i < kHandshakes; ++i) {
        asio::io_context client_io;
        Sender sender(client_io, true, 0);
        sender.start(ipad, port);
        auto done = sender.finished();
        std::thread runner([&] { client_io.run(); });
        done.wait_for(10s);
        client_io.stop();
        runner.join();
        if (sender.ready_at != 0) {
          handshakes.push_back(static_cast<double>(sender.ready_at - sender.started) / 1000.0);
        }
        // Let the listener see the close before the next one.
        std::this_thread::sleep_for(20ms);
      }
      handshake = figures(handshakes);

      asio::io_context client_io;
      Sender sender(client_io, true, kDatagrams);
      sender.start(ipad, port);
      auto done = sender.finished();
      std::thread runner([&] { client_io.run(); });
      done.wait_for(30s);
      client_io.stop();
      runner.join();

      std::promise<void> closed;
      listener->shutdown([&] { closed.set_value(); });
      closed.get_future().wait_for(5s);
      work.reset();
      io.stop();
      for (auto& worker : workers) {
        worker.join();
      }
      ours = figures(latencies(sender.sent, host->arrivals));
    }
  }
  state.counters["raw_median_us"] = raw.median_us;
  state.counters["raw_p99_us"] = raw.p99_us;
  state.counters["ours_median_us"] = ours.median_us;
  state.counters["ours_p99_us"] = ours.p99_us;
  state.counters["median_ratio"] = raw.median_us > 0 ? ours.median_us / raw.median_us : 0;
  state.counters["p99_ratio"] = raw.p99_us > 0 ? ours.p99_us / raw.p99_us : 0;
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
BENCHMARK(BM_PenDatagramLatency)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace tamrin::bench
