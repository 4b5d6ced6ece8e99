/*
 * Drives a simulated iPad's QUIC client on loopback. Without the link protocol a confirmed
 * handshake readies sending at once; with it, a Hello goes out and a HelloAck readies it, while
 * Pings get Pongs. Once ready, the pacer hands each sample through the pen stream as a datagram,
 * and when done the client closes after a delay, firing on_closed and the finished future.
 */
#include "bench/quic/pen_sender.hpp"

#include "core/wire/record.hpp"

namespace tamrin::bench {

using namespace std::chrono_literals;

PenSender::PenSender(asio::io_context& io, PenSendPlan plan)
    : io_(io), plan_(plan), timer_(io), pacer_(io, plan) {}

void PenSender::start(const LinkIdentity& own, std::uint16_t port) {
  started = padsim::monotonic_now();
  padsim::QuicClientConfig config;
  config.remote = {asio::ip::make_address("127.0.0.1"), port};
  config.certificate = own.certificate;
  const ByteView key = own.pkcs8.view();
  config.private_key.assign(key.begin(), key.end());
  client_ = padsim::QuicClient::connect(io_, config, *this).value();
}

void PenSender::on_confirmed() {
  if (!plan_.speak_link) {
    ready();
    return;
  }
  stream_ = client_->open_bidi_stream().value();
  // No sample is sent until on_stream_data sees the HelloAck answering this Hello.
  client_->send_stream(stream_, encode_record(Hello{VersionRange{1, 7}, 1200}).value());
}

void PenSender::on_stream_data(std::int64_t, ByteView data, bool) {
  for (Message& message : records_.push(data).messages) {
    if (std::holds_alternative<HelloAck>(message)) {
      ready();
    } else if (const auto* ping = std::get_if<Ping>(&message)) {
      client_->send_stream(stream_, encode_record(Pong{ping->number, ping->send_time}).value());
    }
  }
}

void PenSender::ready() {
  pacer_.start(PacedLink{[this](const PenSampleBytes& sample, std::uint64_t now) {
                           client_->send_datagram(pen_stream_.next(sample, now));
                         },
                         [this] { return client_->datagrams_queued(); }},
               [this] { finish(); });
}

void PenSender::finish() {
  // The 200 ms wait lets queued datagrams go out before on_wire is read; the error is ignored, so
  // the client closes even if the wait ends early.
  timer_.expires_after(200ms);
  timer_.async_wait([this](const asio::error_code&) {
    on_wire = client_->datagrams_sent();
    client_->close();
  });
}

}  // namespace tamrin::bench
