#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/bytes.hpp"
#include "core/frames/pen_datagram.hpp"
#include "core/frames/pen_sample.hpp"

namespace tamrin::padsim {

// The iPad's side of the pen wire forms: what the connector's decoders read back.

PenSampleBytes encode_pen_sample(const PenSample& sample);

// A version-1 datagram (56 bytes) when `history` is absent, else version 2 with the given entries,
// newest first; the entries must already follow the history rules (consecutive sequences, ages
// of at most 50 ms that never decrease).
Bytes encode_pen_datagram(std::uint64_t sequence, std::uint64_t timestamp,
                          const PenSampleBytes& sample,
                          std::optional<std::span<const PenHistoryEntry>> history);

}  // namespace tamrin::padsim
