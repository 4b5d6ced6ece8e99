#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "core/bytes.hpp"
#include "core/frames/pen_sample.hpp"
#include "core/result.hpp"
#include "core/wire/wire_error.hpp"

namespace tamrin {

inline constexpr std::size_t kPenDatagramV1Size = 56;
inline constexpr std::size_t kPenHistoryCapacity = 3;
inline constexpr std::size_t kPenHistoryEntrySize = 40;
inline constexpr std::size_t kPenDatagramMaxSize =
    kPenDatagramV1Size + 1 + kPenHistoryCapacity * kPenHistoryEntrySize;
// History only makes good the last few datagrams; anything older is of no use to the pen.
inline constexpr std::uint64_t kPenHistoryMaxAge = 50'000'000;

// An earlier sample repeated by a later datagram; sequence and timestamp are derived from the
// datagram carrying it.
struct PenHistoryEntry {
  std::uint64_t sequence = 0;
  std::uint64_t timestamp = 0;
  PenSampleBytes sample{};

  friend bool operator==(const PenHistoryEntry&, const PenHistoryEntry&) = default;
};

// Newest first; fixed storage so that decoding never allocates.
struct PenHistory {
  std::array<PenHistoryEntry, kPenHistoryCapacity> entries{};
  std::uint8_t count = 0;

  std::span<const PenHistoryEntry> view() const { return {entries.data(), count}; }
};

struct PenDatagram {
  std::uint8_t version = 1;
  std::uint64_t sequence = 0;
  std::uint64_t timestamp = 0;
  PenSampleBytes sample{};
  // Absent for version 1; present, possibly empty, for version 2.
  std::optional<PenHistory> history;
};

// Checks run in a fixed order; the first failure is reported. Copies only the 36-byte samples.
Result<PenDatagram, WireError> decode_pen_datagram(ByteView bytes);

// The same decoding into storage the caller owns, for the pen path, where copying the datagram
// out of a result costs more than the decoding itself. `out` holds nothing useful after a failure.
Result<void, WireError> decode_pen_datagram_into(ByteView bytes, PenDatagram& out);

}  // namespace tamrin
