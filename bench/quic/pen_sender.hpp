#pragma once

#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <vector>

#include "core/crypto/link_identity.hpp"
#include "core/trust/shared_trust_state.hpp"
#include "core/wire/record_assembler.hpp"
#include "tools/tamrin-padsim/pen_stream.hpp"
#include "tools/tamrin-padsim/quic_client.hpp"

namespace tamrin::bench {

// What a PenSender sends once its link is usable.
struct PenSendPlan {
  // Say Hello and answer Pings, as a paired iPad does; without it the link is usable once the
  // handshake is confirmed (the bare server speaks no link protocol).
  bool speak_link = true;
  // Pen datagrams to send, numbered from 1; 0 only connects.
  std::size_t count = 0;
  // The gap between datagrams; zero sends as fast as the client takes them.
  std::chrono::nanoseconds spacing = std::chrono::milliseconds(1);
  // With no gap: stop sending after this long even if `count` is not reached.
  std::chrono::nanoseconds longest = std::chrono::seconds(10);
};

// A simulated iPad that sends pen samples in contact, one v2 datagram each, and notes when each
// left on the monotonic clock, so that arrival times taken elsewhere give one-way latencies.
class PenSender : public padsim::QuicClientEvents {
 public:
  PenSender(asio::io_context& io, PenSendPlan plan);

  void start(const LinkIdentity& own, std::uint16_t port);
  std::future<void> finished() { return finished_.get_future(); }

  void on_confirmed() override;
  void on_stream_data(std::int64_t, ByteView data, bool) override;
  void on_datagram(ByteView) override {}
  void on_closed(const padsim::QuicEnd&) override { finished_.set_value(); }

  std::uint64_t started = 0;
  std::uint64_t ready_at = 0;
  // Send times by datagram number; 0 where nothing was sent.
  std::vector<std::uint64_t> sent;
  // How many datagrams were handed to the client, and how many of those it put on the wire
  // (it drops what the connection cannot take).
  std::size_t handed = 0;
  std::uint64_t on_wire = 0;
  // The first and last send times, for rates.
  std::uint64_t first_sent = 0;
  std::uint64_t last_sent = 0;

 private:
  void ready();
  void send_paced(std::size_t number);
  void send_fast();
  void send_one(std::size_t number);
  void finish();

  asio::io_context& io_;
  const PenSendPlan plan_;
  asio::steady_timer timer_;
  std::unique_ptr<padsim::QuicClient> client_;
  std::int64_t stream_ = -1;
  RecordAssembler records_;
  padsim::PenStream pen_stream_{padsim::DatagramForm::V2};
  std::promise<void> finished_;
};

// A trust state, on an in-memory store, in which `ipad` is paired.
std::shared_ptr<SharedTrustState> trust_with(const LinkIdentity& ipad);

// Median and 99th percentile of a set of latencies in microseconds.
struct LatencyFigures {
  double median_us = 0;
  double p99_us = 0;
  std::size_t samples = 0;
};

LatencyFigures latency_figures(std::vector<double> values);

// Arrival minus send time in microseconds, for every number that has both.
std::vector<double> latencies(const std::vector<std::uint64_t>& sent,
                              const std::vector<std::uint64_t>& arrived);

}  // namespace tamrin::bench
