/*
 * Decodes the pen datagram: a 56-byte version 1 layout of magic, version, kind, sequence,
 * timestamp and one sample, which version 2 extends with a count byte and up to three history
 * entries. decode_pen_datagram_into checks the length and header bytes first, then reads the
 * fields, then derives each history entry's sequence and timestamp from the datagram's own.
 * decode_pen_datagram wraps it for callers that want the value returned.
 */
#include "core/frames/pen_datagram.hpp"

#include <bit>
#include <cstring>

namespace tamrin {
namespace {

constexpr std::uint8_t kMagic0 = 'L';
constexpr std::uint8_t kMagic1 = 'D';
constexpr std::uint8_t kKindPen = 1;

// Byte offsets: bytes 0 and 1 are the magic, 2 the version and 3 the kind. The sample fills bytes
// 20 to 55, so version 1 ends at 56.
constexpr std::size_t kSequenceAt = 4;
constexpr std::size_t kTimestampAt = 12;
constexpr std::size_t kSampleAt = 20;
constexpr std::size_t kHistoryCountAt = 56;
// Each history entry is a 4-byte age followed by a 36-byte sample.
constexpr std::size_t kHistoryAt = 57;

// Every length is checked before the fields are read, so the loads below index the input
// directly; this runs for every datagram on the pen path.
template <class T>
T load_le(const std::uint8_t* p) {
  T value = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&value, p, sizeof value);
  } else {
    for (std::size_t i = 0; i < sizeof(T); ++i)
      value |= static_cast<T>(static_cast<T>(p[i]) << (8 * i));
  }
  return value;
}

void copy_sample(const std::uint8_t* p, PenSampleBytes& out) {
  std::memcpy(out.data(), p, out.size());
}

}  // namespace

Result<void, WireError> decode_pen_datagram_into(ByteView bytes, PenDatagram& datagram) {
  const std::size_t n = bytes.size();
  // Both bounds hold for either version, so the header and version 1 fields can be read before the
  // version is known; the allowed range is 56 to 177 bytes.
  if (n < kPenDatagramV1Size || n > kPenDatagramMaxSize)
    return Err{WireError::wrong_length(kPenDatagramV1Size, n)};
  const std::uint8_t* p = bytes.data();
  if (p[0] != kMagic0 || p[1] != kMagic1)
    return Err{WireError::bad_magic()};
  const std::uint8_t version = p[2];
  if (version != 1 && version != 2)
    return Err{WireError::unsupported_version(version)};
  const std::uint8_t kind = p[3];
  if (kind != kKindPen)
    return Err{WireError::unknown_type(kind)};

  datagram.version = version;
  datagram.sequence = load_le<std::uint64_t>(p + kSequenceAt);
  datagram.timestamp = load_le<std::uint64_t>(p + kTimestampAt);
  copy_sample(p + kSampleAt, datagram.sample);

  datagram.history.reset();
  if (version == 1) {
    if (n != kPenDatagramV1Size)
      return Err{WireError::wrong_length(kPenDatagramV1Size, n)};
  } else {
    if (n <= kHistoryCountAt)
      return Err{WireError::truncated()};
    const std::uint8_t count = p[kHistoryCountAt];
    if (count > kPenHistoryCapacity)
      return Err{WireError::invalid_field("history count")};
    // For example, a count of 2 needs exactly 57 + 2 × 40 = 137 bytes.
    const std::size_t expected = kHistoryAt + kPenHistoryEntrySize * count;
    if (n != expected)
      return Err{WireError::wrong_length(expected, n)};
    // Keeps every derived entry sequence at 1 or more: with sequence 5 and count 3, the entries
    // get 4, 3 and 2.
    if (count >= datagram.sequence)
      return Err{WireError::invalid_field("history count")};

    PenHistory& history = datagram.history.emplace();
    history.count = count;
    const std::uint8_t* entry_bytes = p + kHistoryAt;
    for (std::uint8_t k = 0; k < count; ++k, entry_bytes += kPenHistoryEntrySize) {
      const std::uint32_t age = load_le<std::uint32_t>(entry_bytes);
      // Rejected so that the subtraction below cannot wrap below zero.
      if (age > datagram.timestamp)
        return Err{WireError::invalid_field("history age")};
      PenHistoryEntry& entry = history.entries[k];
      entry.sequence = datagram.sequence - 1 - k;
      entry.timestamp = datagram.timestamp - age;
      copy_sample(entry_bytes + 4, entry.sample);
    }
  }

  if (datagram.sequence == 0)
    return Err{WireError::invalid_field("sequence")};
  if (datagram.history) {
    // Entry sequences are derived from the datagram's, so only the timestamps need checking: none
    // older than the limit, none newer than the entry before it.
    std::uint64_t previous = datagram.timestamp;
    for (const PenHistoryEntry& entry : datagram.history->view()) {
      if (datagram.timestamp - entry.timestamp > kPenHistoryMaxAge || entry.timestamp > previous)
        return Err{WireError::invalid_field("history age")};
      previous = entry.timestamp;
    }
  }
  return {};
}

Result<PenDatagram, WireError> decode_pen_datagram(ByteView bytes) {
  PenDatagram datagram;
  auto decoded = decode_pen_datagram_into(bytes, datagram);
  if (!decoded)
    return Err{decoded.error()};
  return datagram;
}

}  // namespace tamrin
