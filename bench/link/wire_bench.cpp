#include <benchmark/benchmark.h>

#include <string>

#include "core/wire/display_name.hpp"
#include "core/wire/record.hpp"
#include "core/wire/record_assembler.hpp"

namespace tamrin {
namespace {

// Back-to-back Ping records arriving in 1400-byte reads, as a busy control stream delivers them;
// records straddle the chunk edges.
void BM_RecordAssemblerPing(benchmark::State& state) {
  constexpr std::size_t kChunk = 1400;
  constexpr std::size_t kChunks = 64;
  Bytes stream;
  for (std::uint32_t n = 0; stream.size() < kChunk * kChunks; ++n) {
    auto record = encode_record(Ping{n, 1'000'000'000ull + n});
    stream.insert(stream.end(), record->begin(), record->end());
  }
  stream.resize(kChunk * kChunks);

  std::size_t messages = 0;
  for (auto _ : state) {
    RecordAssembler assembler;
    for (std::size_t offset = 0; offset < stream.size(); offset += kChunk) {
      AssembledRecords result = assembler.push(ByteView(stream).subspan(offset, kChunk));
      messages += result.messages.size();
      benchmark::DoNotOptimize(result);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
  state.counters["records"] =
      benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RecordAssemblerPing);

// A 64-byte name mixing Latin, Greek, Cyrillic, Han and a combining mark, with one control
// character to drop.
void BM_CleanDisplayName(benchmark::State& state) {
  const std::string name =
      "Zo\u00eb's iPad \u0396\u03c9\u03ae \u041c\u0438\u0440 \u5c0f\u7c73 e\u0301\tPro 11 \u2013 "
      "\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac";
  for (auto _ : state) {
    std::string cleaned = clean_display_name(name);
    benchmark::DoNotOptimize(cleaned);
  }
  state.SetLabel(std::to_string(name.size()) + " bytes");
}
BENCHMARK(BM_CleanDisplayName);

}  // namespace
}  // namespace tamrin
