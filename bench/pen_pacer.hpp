#pragma once

#include <asio.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/frames/pen_sample.hpp"

namespace tamrin::bench {

// What a simulated iPad sends once its link is usable.
struct PenSendPlan {
  // Speak the link as a paired iPad does: over Wi-Fi say Hello and answer Pings, on the cable
  // greet, prove who it is and seal every sample. Without it the samples go out as soon as the
  // bare transport is up, as the floors take them.
  bool speak_link = true;
  // Pen samples to send, numbered from 1; 0 only connects.
  std::size_t count = 0;
  // The gap between samples; zero sends as fast as the link takes them.
  std::chrono::nanoseconds spacing = std::chrono::milliseconds(1);
  // With no gap: stop sending after this long even if `count` is not reached.
  std::chrono::nanoseconds longest = std::chrono::seconds(10);
};

// When each sample left, on the monotonic clock, so that arrival times taken elsewhere give
// one-way latencies.
struct PenSendLog {
  std::uint64_t ready_at = 0;
  // Send times by sample number; 0 where nothing was sent.
  std::vector<std::uint64_t> sent;
  // How many samples were handed to the link.
  std::size_t handed = 0;
  // The first and last send times, for rates.
  std::uint64_t first_sent = 0;
  std::uint64_t last_sent = 0;
};

// The link a pacer sends on: `send` takes one sample and the time it is stamped with; `queued`
// says how many are still waiting in the link's own queue.
struct PacedLink {
  std::function<void(const PenSampleBytes& sample, std::uint64_t now)> send;
  std::function<std::size_t()> queued;
};

// Sends pen samples in contact on a plan, on the link's I/O context: one every `spacing`, or
// with no spacing as fast as the link takes them.
class PenPacer {
 public:
  PenPacer(asio::io_context& io, PenSendPlan plan);

  // The link is usable: sending starts; `done` is called once the last sample is handed.
  void start(PacedLink link, std::function<void()> done);
  const PenSendLog& log() const { return log_; }

 private:
  void send_paced(std::size_t number);
  void send_fast();
  void send_one(std::size_t number);

  asio::io_context& io_;
  const PenSendPlan plan_;
  asio::steady_timer timer_;
  PacedLink link_;
  std::function<void()> done_;
  PenSendLog log_;
};

}  // namespace tamrin::bench
