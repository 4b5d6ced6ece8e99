// The connector's cable path for pen samples, on loopback, beside a floor of the same run: the
// simulated iPad behind its own usbmuxd stand-in -> USB link manager -> host (authentication,
// sealed records, frame handling) -> counting sinks, with the host tick and the momentum ticker
// running as in the tray. The floor sends the same bytes through the same stand-in to a bare
// reader: no hello, no authentication, no host.
//   BM_CablePenLatency:    one-way latency at 240 samples/s, to the sink's begin_pen_sample (on
//                          the floor, to the read that brought the frame); the floor and the
//                          connector take turns.
//   BM_CablePenThroughput: samples per second through one link as fast as the client sends for
//                          10 s, every one of which must arrive, and the CPU time of the
//                          connector's two worker threads per sample.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <asio.hpp>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "bench/latency_figures.hpp"
#include "bench/latency_turns.hpp"
#include "bench/paired_trust.hpp"
#include "bench/pen_pacer.hpp"
#include "bench/timed_host.hpp"
#include "bench/usb/bare_reader.hpp"
#include "bench/usb/usb_pen_sender.hpp"
#include "connector/host/host_usb_start.hpp"
#include "core/crypto/link_identity.hpp"
#include "tools/tamrin-padsim/identity_file.hpp"
#include "usb/usb_config.hpp"

namespace tamrin::bench {
namespace {

using namespace std::chrono_literals;

// The longest a run may take to hand its last sample: connecting, proving who the iPad is and
// sending.
constexpr std::chrono::seconds kLongestRun{60};
// Once nothing more arrives for this long, what has not arrived is taken as lost.
constexpr std::chrono::seconds kQuiet{1};

// Waits until `reached` comes to `handed`, or stops short of it for kQuiet.
void wait_for_arrivals(const std::function<std::size_t()>& reached, std::size_t handed) {
  std::size_t seen = reached();
  auto moved_at = std::chrono::steady_clock::now();
  while (seen < handed) {
    std::this_thread::sleep_for(1ms);
    const std::size_t now_seen = reached();
    const auto now = std::chrono::steady_clock::now();
    if (now_seen != seen) {
      seen = now_seen;
      moved_at = now;
    } else if (now - moved_at >= kQuiet) {
      return;
    }
  }
}

struct CableRun {
  PenSendLog log;
  // By sample number; on the connector's side only when every sample arrived.
  std::vector<std::uint64_t> arrivals;
  std::size_t reached = 0;
  std::uint64_t last_arrival = 0;
  std::uint64_t worker_cpu_ns = 0;
};

// How many samples the sender handed once it said it was done; without that, as many as may
// come.
std::size_t handed_when_done(UsbPenSender& sender) {
  if (sender.finished().wait_for(kLongestRun) != std::future_status::ready) {
    return std::numeric_limits<std::size_t>::max();
  }
  return sender.log().handed;
}

// The floor: the same bytes through the same stand-in to the bare reader.
CableRun floor_run(const padsim::PadIdentity& ipad, PenSendPlan plan, std::size_t capacity) {
  plan.speak_link = false;
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  UsbPenSender sender(io, ipad, plan);
  std::thread client([&] { io.run(); });
  BareReader reader(sender.usbmuxd_port(), capacity);
  const std::size_t handed = handed_when_done(sender);
  wait_for_arrivals([&] { return reader.reached(); }, handed);
  reader.stop();
  work.reset();
  io.stop();
  client.join();

  CableRun run;
  run.log = sender.log();
  run.arrivals = reader.arrivals();
  run.reached = reader.reached();
  run.last_arrival = *std::max_element(run.arrivals.begin(), run.arrivals.end());
  return run;
}

// The tray's cable path in one process: the USB link manager on the links worker reaching the
// stand-in, the host with the iPad paired, counting sinks over a timing sink, the host tick and
// the momentum ticker.
CableRun connector_run(const padsim::PadIdentity& ipad, PenSendPlan plan, std::size_t capacity) {
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  UsbPenSender sender(io, ipad, plan);
  std::thread client([&] { io.run(); });

  TimedHost timed(capacity);
  const std::shared_ptr<SharedTrustState> trust = trust_with(ipad.fingerprint);
  timed.host()->attach_trust(trust);
  UsbConfig config;
  config.usbmuxd_addr.value =
      asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), sender.usbmuxd_port());
  const std::uint64_t cpu_before = timed.worker_cpu_ns();
  const std::shared_ptr<UsbLinks> cable_links = start_host_usb(
      timed.runtime().links(), std::move(config), timed.host(),
      std::make_shared<const LinkIdentity>(fresh_identity("Bench PC").value()), trust);
  const std::size_t handed = handed_when_done(sender);
  wait_for_arrivals([&] { return timed.sink().reached(); }, handed);
  const std::uint64_t cpu_after = timed.worker_cpu_ns();
  // Stopping the cable links closes the link.
  cable_links->stop();
  timed.host()->attach_cable_links(nullptr);
  timed.stop();
  work.reset();
  io.stop();
  client.join();

  CableRun run;
  run.log = sender.log();
  run.reached = timed.sink().reached();
  run.arrivals = timed.sink().arrivals_by_number(run.log.handed);
  run.last_arrival = timed.sink().arrivals().empty() ? 0 : timed.sink().arrivals().back();
  run.worker_cpu_ns = cpu_after - cpu_before;
  return run;
}

void BM_CablePenLatency(benchmark::State& state) {
  const padsim::PadIdentity ipad = padsim::fresh_pad_identity("Bench iPad").value();
  const PenSendPlan plan{.count = kLatencySamples / kLatencyRounds, .spacing = k240Hz};
  TurnFigures figures;
  for (auto _ : state) {
    figures = take_turns(
        kLatencyRounds,
        [&] {
          CableRun floor = floor_run(ipad, plan, plan.count + 1);
          return LatencyTurn{std::move(floor.log.sent), std::move(floor.arrivals), floor.reached};
        },
        [&] {
          CableRun run = connector_run(ipad, plan, plan.count + 1);
          return LatencyTurn{std::move(run.log.sent), std::move(run.arrivals), run.reached};
        });
  }
  report_turns(state, figures, plan, kLatencyRounds, "bare reader floor", "connector to sink");
}
BENCHMARK(BM_CablePenLatency)->Iterations(1)->Unit(benchmark::kSecond);

// Samples a second from the first send: handed to the stream until the last was handed, and
// arrived until the last arrived (the stream's buffers let the sender run ahead of the reader).
struct Rates {
  double sent = 0;
  double arrived = 0;
};

Rates rates_of(const CableRun& run) {
  const double sending = static_cast<double>(run.log.last_sent - run.log.first_sent) / 1e9;
  const double arriving = run.last_arrival > run.log.first_sent
                              ? static_cast<double>(run.last_arrival - run.log.first_sent) / 1e9
                              : 0;
  return Rates{sending > 0 ? static_cast<double>(run.log.handed) / sending : 0,
               arriving > 0 ? static_cast<double>(run.reached) / arriving : 0};
}

void BM_CablePenThroughput(benchmark::State& state) {
  const padsim::PadIdentity ipad = padsim::fresh_pad_identity("Bench iPad").value();
  const PenSendPlan plan{.count = kThroughputCapacity - 1, .spacing = 0ns, .longest = 10s};
  CableRun floor;
  CableRun run;
  for (auto _ : state) {
    floor = floor_run(ipad, plan, kThroughputCapacity);
    run = connector_run(ipad, plan, kThroughputCapacity);
  }
  const Rates raw = rates_of(floor);
  const Rates ours = rates_of(run);
  const double share = raw.arrived > 0 ? ours.arrived / raw.arrived : 0;
  const double cpu_per_sample_ns =
      run.reached > 0 ? static_cast<double>(run.worker_cpu_ns) / static_cast<double>(run.reached)
                      : 0;
  state.counters["raw_samples_per_s"] = raw.arrived;
  state.counters["connector_samples_per_s"] = ours.arrived;
  state.counters["share_of_raw"] = share;
  state.counters["connector_lost"] = static_cast<double>(run.log.handed - run.reached);
  state.counters["cpu_ns_per_sample"] = cpu_per_sample_ns;
  std::printf(
      "as fast as the client sends, %.1f s\n"
      "bare reader floor: %zu of %zu samples arrived; %.0f/s sent, %.0f/s arrived\n"
      "connector: %zu of %zu samples reached the sink; %.0f/s sent, %.0f/s reached the sink, "
      "%.2f of the floor\n"
      "connector CPU: %.0f ns per sample on its two workers\n",
      static_cast<double>(run.log.last_sent - run.log.first_sent) / 1e9, floor.reached,
      floor.log.handed, raw.sent, raw.arrived, run.reached, run.log.handed, ours.sent, ours.arrived,
      share, cpu_per_sample_ns);
}
BENCHMARK(BM_CablePenThroughput)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace tamrin::bench
