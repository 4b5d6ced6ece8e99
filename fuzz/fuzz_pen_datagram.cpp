// Pen datagram decoding: whatever decodes must satisfy every datagram rule and encode back to
// exactly the bytes it came from; anything of the wrong size is refused by its length.
#include <cstdint>
#include <vector>

#include "core/frames/pen_datagram.hpp"
#include "core/wire/wire_writer.hpp"

namespace {

void require(bool condition) {
  if (!condition)
    __builtin_trap();
}

// Rebuilds the wire form field by field: 'L', 'D', the version byte, a constant 1, the sequence
// and the timestamp as 8 little-endian bytes each, the sample bytes, then for version 2 a count
// byte and, per entry, a 4-byte age followed by that entry's sample.
std::vector<std::uint8_t> encode(const tamrin::PenDatagram& d) {
  std::vector<std::uint8_t> out{'L', 'D', d.version, 1};
  tamrin::put_le(out, d.sequence, 8);
  tamrin::put_le(out, d.timestamp, 8);
  out.insert(out.end(), d.sample.begin(), d.sample.end());
  if (d.history) {
    out.push_back(d.history->count);
    for (const auto& entry : d.history->view()) {
      // Entries carry their age relative to the datagram's timestamp, not an absolute time.
      tamrin::put_le(out, d.timestamp - entry.timestamp, 4);
      out.insert(out.end(), entry.sample.begin(), entry.sample.end());
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> bytes(data, data + size);
  auto decoded = tamrin::decode_pen_datagram(bytes);
  // Sizes above the maximum are refused with the same error as short ones, which names the version
  // 1 size as expected.
  if (size < tamrin::kPenDatagramV1Size || size > tamrin::kPenDatagramMaxSize) {
    require(!decoded.ok() &&
            decoded.error() == tamrin::WireError::wrong_length(tamrin::kPenDatagramV1Size, size));
    return 0;
  }
  if (!decoded.ok())
    return 0;

  const tamrin::PenDatagram& d = *decoded;
  require(d.sequence != 0);
  require(d.version == 1 || d.version == 2);
  require((d.version == 2) == d.history.has_value());
  if (d.history) {
    const auto entries = d.history->view();
    // Keeping entries below the sequence means the entry numbers sequence-1-k stay above zero;
    // sequence 3 allows at most two entries, numbered 2 and 1.
    require(entries.size() <= tamrin::kPenHistoryCapacity && entries.size() < d.sequence);
    require(size == tamrin::kPenDatagramV1Size + 1 + tamrin::kPenHistoryEntrySize * entries.size());
    std::uint64_t previous = d.timestamp;
    for (std::size_t k = 0; k < entries.size(); ++k) {
      require(entries[k].sequence == d.sequence - 1 - k);
      // Going back through the history, timestamps may repeat but never increase.
      require(entries[k].timestamp <= previous);
      require(d.timestamp - entries[k].timestamp <= tamrin::kPenHistoryMaxAge);
      previous = entries[k].timestamp;
    }
  } else {
    require(size == tamrin::kPenDatagramV1Size);
  }

  const std::vector<std::uint8_t> encoded = encode(d);
  // Byte-for-byte equality means the decoder accepted no input that differs from its own encoding.
  require(encoded == bytes);
  auto again = tamrin::decode_pen_datagram(encoded);
  require(again.ok() && again->sequence == d.sequence && again->timestamp == d.timestamp &&
          again->sample == d.sample);
  return 0;
}
