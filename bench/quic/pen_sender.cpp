#include "bench/quic/pen_sender.hpp"

#include <algorithm>

#include "core/frames/pen_sample.hpp"
#include "core/trust/memory_trust_store.hpp"
#include "core/wire/record.hpp"
#include "tools/tamrin-padsim/pen_encoding.hpp"

namespace tamrin::bench {

using namespace std::chrono_literals;

namespace {

// The client's own queue is drained on its next turn; keeping it short keeps the send times
// honest and leaves the congestion control in charge of the pace.
constexpr std::size_t kFastBacklog = 128;

}  // namespace

PenSender::PenSender(asio::io_context& io, PenSendPlan plan)
    : sent(plan.count + 1, 0), io_(io), plan_(plan), timer_(io) {}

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
  ready_at = padsim::monotonic_now();
  if (plan_.spacing == 0ns) {
    send_fast();
  } else {
    send_paced(1);
  }
}

void PenSender::send_one(std::size_t number) {
  PenSample sample;
  sample.sample_number = static_cast<std::uint32_t>(number);
  sample.phase = PenPhase::Contact;
  sample.pressure = 0.5f;
  sample.x = 0.25f + 0.5f * static_cast<float>(number % 1000) / 1000.0f;
  sample.y = 0.5f;
  const std::uint64_t now = padsim::monotonic_now();
  sent[number] = now;
  if (first_sent == 0) {
    first_sent = now;
  }
  last_sent = now;
  ++handed;
  client_->send_datagram(pen_stream_.next(padsim::encode_pen_sample(sample), now));
}

void PenSender::send_paced(std::size_t number) {
  if (number > plan_.count) {
    finish();
    return;
  }
  send_one(number);
  timer_.expires_after(plan_.spacing);
  timer_.async_wait([this, number](const asio::error_code& error) {
    if (!error) {
      send_paced(number + 1);
    }
  });
}

void PenSender::send_fast() {
  const std::uint64_t stop_at =
      ready_at + static_cast<std::uint64_t>(std::chrono::nanoseconds(plan_.longest).count());
  const std::size_t before = handed;
  while (handed < plan_.count && client_->datagrams_queued() < kFastBacklog) {
    send_one(handed + 1);
  }
  if (handed >= plan_.count || padsim::monotonic_now() >= stop_at) {
    finish();
    return;
  }
  if (handed != before) {
    // Let the client send what is queued and read acknowledgements before the next batch.
    asio::post(io_, [this] { send_fast(); });
    return;
  }
  // The client is waiting for acknowledgements: look again shortly rather than spin.
  timer_.expires_after(50us);
  timer_.async_wait([this](const asio::error_code& error) {
    if (!error) {
      send_fast();
    }
  });
}

void PenSender::finish() {
  timer_.expires_after(200ms);
  timer_.async_wait([this](const asio::error_code&) {
    on_wire = client_->datagrams_sent();
    client_->close();
  });
}

std::shared_ptr<SharedTrustState> trust_with(const LinkIdentity& ipad) {
  auto store = std::make_shared<MemoryTrustStore>();
  TrustBook book;
  book.add_or_replace(TrustBookEntry{"Bench iPad", ipad.fingerprint});
  (void)store->save(book);
  return std::make_shared<SharedTrustState>(TrustState::open(store).value());
}

LatencyFigures latency_figures(std::vector<double> values) {
  LatencyFigures out;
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

}  // namespace tamrin::bench
