#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include "core/bytes.hpp"
#include "core/frames/pen_datagram.hpp"
#include "core/frames/pen_sample.hpp"
#include "core/link/freshness_window.hpp"
#include "core/wire/wire_error.hpp"

namespace tamrin {

// Datagram history needs this link version or later.
inline constexpr std::uint8_t kPenHistoryMinLinkVersion = 4;

struct DatagramReleased {
  PenSampleBytes sample{};
};

// History entries in ascending sequence, then the current sample when it was fresh.
struct DatagramReleasedList {
  std::array<PenSampleBytes, kPenHistoryCapacity + 1> samples{};
  std::uint8_t count = 0;

  std::span<const PenSampleBytes> view() const { return {samples.data(), count}; }
};

struct DatagramDropped {
  FreshnessVerdict verdict = FreshnessVerdict::Duplicate;
};

struct DatagramMalformed {
  WireError error;
};

struct DatagramNotEstablished {};

using DatagramResult = std::variant<DatagramReleased, DatagramReleasedList, DatagramDropped,
                                    DatagramMalformed, DatagramNotEstablished>;

// The samples to hand to the host, in release order; empty for every other result.
std::span<const PenSampleBytes> released_samples(const DatagramResult& result);

// "Released", "ReleasedList(2)", "Dropped(Stale)", "Malformed(WrongLength { ... })",
// "NotEstablished".
std::string debug_text(const DatagramResult& result);

// The session's entry for one pen datagram that arrived at `now`.
DatagramResult accept_datagram(FreshnessWindow& window, ByteView bytes, std::uint8_t link_version,
                               bool established, std::uint64_t now);

}  // namespace tamrin
