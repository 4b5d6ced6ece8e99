#include "core/frames/pen_datagram.hpp"

#include <cstring>

#include "core/wire/wire_reader.hpp"

namespace tamrin {
namespace {

constexpr std::uint8_t kMagic0 = 'L';
constexpr std::uint8_t kMagic1 = 'D';
constexpr std::uint8_t kKindPen = 1;

void copy_sample(ByteView view, PenSampleBytes& out) {
  std::memcpy(out.data(), view.data(), out.size());
}

}  // namespace

Result<PenDatagram, WireError> decode_pen_datagram(ByteView bytes) {
  const std::size_t n = bytes.size();
  if (n < kPenDatagramV1Size || n > kPenDatagramMaxSize)
    return Err{WireError::wrong_length(kPenDatagramV1Size, n)};
  if (bytes[0] != kMagic0 || bytes[1] != kMagic1)
    return Err{WireError::bad_magic()};
  const std::uint8_t version = bytes[2];
  if (version != 1 && version != 2)
    return Err{WireError::unsupported_version(version)};
  const std::uint8_t kind = bytes[3];
  if (kind != kKindPen)
    return Err{WireError::unknown_type(kind)};

  // At least 56 bytes are present, so the fixed part reads without a shortfall.
  WireReader reader{bytes.subspan(4)};
  PenDatagram datagram;
  datagram.version = version;
  datagram.sequence = *reader.read_u64();
  datagram.timestamp = *reader.read_u64();
  copy_sample(*reader.read_view(kPenSampleSize), datagram.sample);

  if (version == 1) {
    if (n != kPenDatagramV1Size)
      return Err{WireError::wrong_length(kPenDatagramV1Size, n)};
  } else {
    auto count = reader.read_u8();
    if (!count)
      return Err{count.error()};
    if (*count > kPenHistoryCapacity)
      return Err{WireError::invalid_field("history count")};
    const std::size_t expected = kPenDatagramV1Size + 1 + kPenHistoryEntrySize * *count;
    if (n != expected)
      return Err{WireError::wrong_length(expected, n)};
    if (*count >= datagram.sequence)
      return Err{WireError::invalid_field("history count")};

    PenHistory& history = datagram.history.emplace();
    history.count = *count;
    for (std::uint8_t k = 0; k < *count; ++k) {
      const std::uint32_t age = *reader.read_u32();
      if (age > datagram.timestamp)
        return Err{WireError::invalid_field("history age")};
      PenHistoryEntry& entry = history.entries[k];
      entry.sequence = datagram.sequence - 1 - k;
      entry.timestamp = datagram.timestamp - age;
      copy_sample(*reader.read_view(kPenSampleSize), entry.sample);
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
  return datagram;
}

}  // namespace tamrin
