#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>

#include "connector/headless/counting_sinks.hpp"
#include "connector/host/host.hpp"
#include "connector/log.hpp"
#include "core/frames/pen_sample.hpp"

namespace tamrin {
namespace {

// A contact sample in the middle of the drawing area; its number is set per iteration.
PenSampleBytes contact_sample() {
  PenSampleBytes bytes{};
  const std::uint32_t magic = kPenSampleMagic;
  std::memcpy(bytes.data(), &magic, 4);
  bytes[8] = 1;  // contact
  bytes[9] = 1;  // stroke
  const std::array<float, 6> fields{0.5f, 0.5f, 0.5f, 0.1f, -0.1f, 30.0f};
  std::memcpy(bytes.data() + 12, fields.data(), sizeof fields);
  return bytes;
}

PeerCertificate ipad() {
  PeerCertificate peer;
  peer.name = "iPad";
  peer.fingerprint.bytes.fill(7);
  return peer;
}

struct HeadlessHost {
  HeadlessHost()
      : host(HostConfig{}, std::make_unique<CountingSinks>(discard, totals),
             [this] { return now; }) {}

  std::uint64_t now = 10'000'000'000;
  std::ostream discard{nullptr};
  HeadlessTotals totals;
  Host host;
};

// One contact sample from the transport's hook through the frame handling, the controller
// check, the pen routing and the mapping to the counting sink, under the host lock.
void BM_PenSamplePath(benchmark::State& state) {
  log_init(std::nullopt);
  HeadlessHost headless;
  headless.host.on_connected(LinkKey::wifi(1), ipad());
  PenSampleBytes sample = contact_sample();
  std::uint32_t number = 0;
  for (auto _ : state) {
    ++number;
    std::memcpy(sample.data() + 4, &number, 4);
    headless.now += 1'000'000;
    headless.host.on_datagram(LinkKey::wifi(1), sample, headless.now);
  }
  if (headless.totals.pens != number)
    state.SkipWithError("samples were not all counted");
}
BENCHMARK(BM_PenSamplePath);

// A tick with 4 tracked links and nothing to release or close.
void BM_HostTick(benchmark::State& state) {
  log_init(std::nullopt);
  HeadlessHost headless;
  for (std::uint64_t connection = 1; connection <= 4; ++connection)
    headless.host.on_connected(LinkKey::wifi(connection), ipad());
  for (auto _ : state)
    headless.host.tick();
}
BENCHMARK(BM_HostTick);

}  // namespace
}  // namespace tamrin
