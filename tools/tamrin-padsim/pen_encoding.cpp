/*
 * Serialises pen samples and pen datagrams: a sample becomes a fixed-size record, and a datagram
 * wraps one record after a header of version, kind, sequence and timestamp, optionally followed by
 * history entries that each repeat an earlier record with its age.
 */
#include "tools/tamrin-padsim/pen_encoding.hpp"

#include <algorithm>

#include "core/wire/wire_writer.hpp"

namespace tamrin::padsim {

PenSampleBytes encode_pen_sample(const PenSample& sample) {
  Bytes out;
  out.reserve(kPenSampleSize);
  put_u32(out, kPenSampleMagic);
  put_u32(out, sample.sample_number);
  out.push_back(static_cast<std::uint8_t>(sample.phase));
  out.push_back(sample.stroke);
  out.push_back(sample.eraser ? 1 : 0);
  // Padding byte; the six floats follow, making 36 bytes in all.
  out.push_back(0);
  for (float value :
       {sample.x, sample.y, sample.pressure, sample.tilt_x, sample.tilt_y, sample.rotation})
    put_f32(out, value);
  PenSampleBytes bytes{};
  // Copied into the fixed array; any bytes the writer did not fill stay zero.
  std::copy(out.begin(), out.end(), bytes.begin());
  return bytes;
}

Bytes encode_pen_datagram(std::uint64_t sequence, std::uint64_t timestamp,
                          const PenSampleBytes& sample,
                          std::optional<std::span<const PenHistoryEntry>> history) {
  Bytes out;
  out.reserve(kPenDatagramMaxSize);
  out.push_back('L');
  out.push_back('D');
  // The version byte tells the decoder whether a history block follows the sample.
  out.push_back(history ? 2 : 1);
  out.push_back(1);  // kind: pen
  // 2 marker bytes, version, kind and two 8-byte fields make a 20-byte header; with the 36-byte
  // sample that is the 56-byte version-1 datagram.
  put_u64(out, sequence);
  put_u64(out, timestamp);
  out.insert(out.end(), sample.begin(), sample.end());
  if (history) {
    // A one-byte count, so callers must keep history to at most 255 entries.
    out.push_back(static_cast<std::uint8_t>(history->size()));
    for (const PenHistoryEntry& entry : *history) {
      // Ages are stored relative to this datagram's timestamp in 4 bytes, which relies on entries
      // being no newer than it.
      put_u32(out, static_cast<std::uint32_t>(timestamp - entry.timestamp));
      out.insert(out.end(), entry.sample.begin(), entry.sample.end());
    }
  }
  return out;
}

}  // namespace tamrin::padsim
