/*
 * Little-endian encoders that append to a Bytes buffer, mirroring WireReader's reads so that
 * values round-trip.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/bytes.hpp"

namespace tamrin {

// Little-endian appends: the writing side of WireReader.
inline void put_le(Bytes& out, std::uint64_t value, std::size_t width) {
  // Emits the low byte first and drops bits above width bytes, so put_le(out, 0x0102, 2) appends
  // 02 then 01.
  for (std::size_t i = 0; i < width; ++i) {
    out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
}

inline void put_u16(Bytes& out, std::uint16_t value) {
  put_le(out, value, 2);
}
inline void put_u32(Bytes& out, std::uint32_t value) {
  put_le(out, value, 4);
}
inline void put_u64(Bytes& out, std::uint64_t value) {
  put_le(out, value, 8);
}

inline void put_f32(Bytes& out, float value) {
  std::uint32_t bits;
  // Copies the float's bit pattern rather than converting its value, so read_f32 rebuilds the
  // identical float.
  std::memcpy(&bits, &value, sizeof bits);
  put_u32(out, bits);
}

}  // namespace tamrin
