#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/bytes.hpp"

namespace tamrin {

inline constexpr std::size_t kRecordTagSize = 16;
// Sequence number, at least one payload byte, tag.
inline constexpr std::size_t kSmallestSealedRecord = 4 + 1 + kRecordTagSize;

// The sequence numbers of one direction: 0 first, and 0xFFFFFFFF never, so a direction carries
// at most 2^32 - 1 records.
class RecordSequence {
 public:
  explicit RecordSequence(std::uint32_t next = 0) : next_(next) {}

  // The next number, or nothing once the numbers are used up.
  std::optional<std::uint32_t> take() {
    if (next_ == 0xFFFFFFFF)
      return std::nullopt;
    return next_++;
  }

 private:
  std::uint32_t next_;
};

// sequence (32-bit little-endian) ‖ payload ‖ the first 16 bytes of HMAC-SHA-256(key, sequence ‖
// payload).
Bytes seal_record(ByteView key, std::uint32_t sequence, ByteView payload);

struct OpenedRecord {
  std::uint32_t sequence = 0;
  // Points into the record.
  ByteView payload;
};

// The record's sequence number and payload, or nothing when it is shorter than 21 bytes or its
// tag is not the one `key` gives (compared in constant time).
std::optional<OpenedRecord> open_record(ByteView key, ByteView record);

}  // namespace tamrin
