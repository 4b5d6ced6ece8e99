#include <benchmark/benchmark.h>

#include <cstdint>
#include <variant>

#include "core/link/datagram_acceptance.hpp"
#include "tests/support/pen_bytes.hpp"

namespace tamrin {
namespace {

constexpr std::uint64_t kMs = 1'000'000;

void put_u64(Bytes& bytes, std::size_t at, std::uint64_t value) {
  for (int i = 0; i < 8; ++i)
    bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The worst case of the pen path: every datagram skips three sequences that its history makes
// good, so each one decodes four samples, advances the window four times and adds four delays
// to a delay filter that is already full.
void BM_PenDatagramV2Accept(benchmark::State& state) {
  FreshnessWindow window;
  std::uint64_t arrival = 10'000 * kMs;
  std::uint64_t sequence = 0;
  for (int i = 0; i < 300; ++i) {
    arrival += kMs;
    (void)window.check(++sequence, arrival - 3 * kMs, arrival);
  }

  Bytes datagram = test::datagram_v2(sequence + 4, arrival, 3, 2 * kMs);
  for (auto _ : state) {
    sequence += 4;
    arrival += kMs;
    put_u64(datagram, 4, sequence);
    put_u64(datagram, 12, arrival - 3 * kMs);
    DatagramResult result = accept_datagram(window, datagram, 7, true, arrival);
    benchmark::DoNotOptimize(result);
    if (released_samples(result).size() != 4) {
      state.SkipWithError("expected four released samples");
      break;
    }
  }
}
BENCHMARK(BM_PenDatagramV2Accept);

}  // namespace
}  // namespace tamrin
