#include "bench/pen_pacer.hpp"

#include <utility>

#include "tools/tamrin-padsim/pen_encoding.hpp"
#include "tools/tamrin-padsim/quic_client.hpp"

namespace tamrin::bench {

using namespace std::chrono_literals;

namespace {

// The link's own queue is drained on its next turn; keeping it short keeps the send times
// honest and leaves the link's flow control in charge of the pace.
constexpr std::size_t kFastBacklog = 128;

}  // namespace

PenPacer::PenPacer(asio::io_context& io, PenSendPlan plan) : io_(io), plan_(plan), timer_(io) {
  log_.sent.assign(plan.count + 1, 0);
}

void PenPacer::start(PacedLink link, std::function<void()> done) {
  link_ = std::move(link);
  done_ = std::move(done);
  log_.ready_at = padsim::monotonic_now();
  if (plan_.spacing == 0ns) {
    send_fast();
  } else {
    send_paced(1);
  }
}

void PenPacer::send_one(std::size_t number) {
  PenSample sample;
  sample.sample_number = static_cast<std::uint32_t>(number);
  sample.phase = PenPhase::Contact;
  sample.pressure = 0.5f;
  sample.x = 0.25f + 0.5f * static_cast<float>(number % 1000) / 1000.0f;
  sample.y = 0.5f;
  const std::uint64_t now = padsim::monotonic_now();
  log_.sent[number] = now;
  if (log_.first_sent == 0) {
    log_.first_sent = now;
  }
  log_.last_sent = now;
  ++log_.handed;
  link_.send(padsim::encode_pen_sample(sample), now);
}

void PenPacer::send_paced(std::size_t number) {
  if (number > plan_.count) {
    done_();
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

void PenPacer::send_fast() {
  const std::uint64_t stop_at =
      log_.ready_at + static_cast<std::uint64_t>(std::chrono::nanoseconds(plan_.longest).count());
  const std::size_t before = log_.handed;
  while (log_.handed < plan_.count && link_.queued() < kFastBacklog) {
    send_one(log_.handed + 1);
  }
  if (log_.handed >= plan_.count || padsim::monotonic_now() >= stop_at) {
    done_();
    return;
  }
  if (log_.handed != before) {
    // Let the link send what is queued and read acknowledgements before the next batch.
    asio::post(io_, [this] { send_fast(); });
    return;
  }
  // The link is waiting for its peer: look again shortly rather than spin.
  timer_.expires_after(50us);
  timer_.async_wait([this](const asio::error_code& error) {
    if (!error) {
      send_fast();
    }
  });
}

}  // namespace tamrin::bench
