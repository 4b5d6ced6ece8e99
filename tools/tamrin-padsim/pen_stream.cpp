/*
 * Turns successive pen samples into numbered datagrams and, for version 2, attaches recent earlier
 * samples that fit the payload limit and are fresh enough.
 */
#include "tools/tamrin-padsim/pen_stream.hpp"

#include <optional>
#include <vector>

#include "tools/tamrin-padsim/pen_encoding.hpp"

namespace tamrin::padsim {

Bytes PenStream::next(const PenSampleBytes& sample, std::uint64_t timestamp) {
  // Incremented first, so the first datagram carries 1.
  ++sequence_;
  std::optional<std::span<const PenHistoryEntry>> history;
  std::vector<PenHistoryEntry> entries;
  if (form_ == DatagramForm::V2) {
    // Entries must be the directly preceding sequences; stop at the first one too old to help.
    const std::size_t room = max_payload_ > kPenDatagramV1Size
                                 ? (max_payload_ - kPenDatagramV1Size - 1) / kPenHistoryEntrySize
                                 : 0;
    // Stopping at the first unusable entry, rather than skipping it, keeps the included sequences
    // consecutive.
    for (const PenHistoryEntry& entry : recent_) {
      if (entries.size() == room || entry.timestamp > timestamp ||
          timestamp - entry.timestamp > kPenHistoryMaxAge)
        break;
      entries.push_back(entry);
    }
    history = std::span<const PenHistoryEntry>(entries);
  }
  Bytes datagram = encode_pen_datagram(sequence_, timestamp, sample, history);
  // Recorded only after encoding so the datagram never repeats its own sample.
  recent_.push_front({sequence_, timestamp, sample});
  if (recent_.size() > kPenHistoryCapacity)
    recent_.pop_back();
  return datagram;
}

}  // namespace tamrin::padsim
