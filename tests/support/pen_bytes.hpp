#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/bytes.hpp"
#include "core/frames/pen_datagram.hpp"
#include "core/frames/pen_sample.hpp"
#include "core/wire/wire_writer.hpp"

namespace tamrin::test {

// Builders for pen samples and datagrams as the iPad puts them on the wire. Every field can be set
// to a value that a decoder must refuse.

struct SampleFields {
  std::uint32_t magic = kPenSampleMagic;
  std::uint32_t number = 7;
  std::uint8_t phase = 1;
  std::uint8_t stroke = 0;
  std::uint8_t flags = 0;
  std::uint8_t reserved = 0;
  float x = 0.5f;
  float y = 0.5f;
  float pressure = 0.5f;
  float tilt_x = 0.0f;
  float tilt_y = 0.0f;
  float rotation = 0.0f;
};

inline Bytes sample_wire(const SampleFields& f) {
  Bytes out;
  put_le(out, f.magic, 4);
  put_le(out, f.number, 4);
  out.push_back(f.phase);
  out.push_back(f.stroke);
  out.push_back(f.flags);
  out.push_back(f.reserved);
  for (float value : {f.x, f.y, f.pressure, f.tilt_x, f.tilt_y, f.rotation})
    put_f32(out, value);
  return out;
}

inline PenSampleBytes sample_bytes(const SampleFields& f) {
  const Bytes wire = sample_wire(f);
  PenSampleBytes out{};
  std::memcpy(out.data(), wire.data(), out.size());
  return out;
}

// A distinct valid sample per number, so that tests can tell released samples apart.
inline PenSampleBytes numbered_sample(std::uint32_t number) {
  SampleFields fields;
  fields.number = number;
  return sample_bytes(fields);
}

struct HistoryFields {
  std::uint32_t age = 0;
  PenSampleBytes sample{};
};

struct DatagramFields {
  std::uint8_t magic0 = 'L';
  std::uint8_t magic1 = 'D';
  std::uint8_t version = 1;
  std::uint8_t kind = 1;
  std::uint64_t sequence = 1;
  std::uint64_t timestamp = 1'000'000'000;
  PenSampleBytes sample = numbered_sample(1);
  std::vector<HistoryFields> history;  // written for version 2 and any other version but 1
  int history_count = -1;              // -1: the number of entries
};

inline Bytes datagram_bytes(const DatagramFields& f) {
  Bytes out{f.magic0, f.magic1, f.version, f.kind};
  put_le(out, f.sequence, 8);
  put_le(out, f.timestamp, 8);
  out.insert(out.end(), f.sample.begin(), f.sample.end());
  if (f.version != 1) {
    out.push_back(
        static_cast<std::uint8_t>(f.history_count < 0 ? f.history.size() : f.history_count));
    for (const HistoryFields& entry : f.history) {
      put_le(out, entry.age, 4);
      out.insert(out.end(), entry.sample.begin(), entry.sample.end());
    }
  }
  return out;
}

// A version-2 datagram whose history repeats the previous `count` datagrams, each `spacing` ns
// apart.
inline Bytes datagram_v2(std::uint64_t sequence, std::uint64_t timestamp, std::size_t count,
                         std::uint32_t spacing = 8'000'000) {
  DatagramFields fields;
  fields.version = 2;
  fields.sequence = sequence;
  fields.timestamp = timestamp;
  fields.sample = numbered_sample(static_cast<std::uint32_t>(sequence));
  for (std::size_t k = 0; k < count; ++k)
    fields.history.push_back(
        HistoryFields{static_cast<std::uint32_t>(spacing * (k + 1)),
                      numbered_sample(static_cast<std::uint32_t>(sequence - 1 - k))});
  return datagram_bytes(fields);
}

inline Bytes datagram_v1(std::uint64_t sequence, std::uint64_t timestamp) {
  DatagramFields fields;
  fields.sequence = sequence;
  fields.timestamp = timestamp;
  fields.sample = numbered_sample(static_cast<std::uint32_t>(sequence));
  return datagram_bytes(fields);
}

}  // namespace tamrin::test
