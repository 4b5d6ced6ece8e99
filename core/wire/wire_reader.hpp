#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/bytes.hpp"
#include "core/result.hpp"
#include "core/wire/wire_error.hpp"

namespace tamrin {

// Little-endian read cursor over borrowed bytes. A failed read leaves the position unchanged and
// never moves past the end.
class WireReader {
 public:
  explicit WireReader(ByteView bytes) : bytes_(bytes) {}

  std::size_t remaining() const { return bytes_.size() - position_; }
  std::size_t position() const { return position_; }

  Result<std::uint8_t, WireError> read_u8() {
    if (remaining() < 1)
      return Err{WireError::truncated()};
    return bytes_[position_++];
  }
  Result<std::uint16_t, WireError> read_u16() { return read_integer<std::uint16_t>(); }
  Result<std::uint32_t, WireError> read_u32() { return read_integer<std::uint32_t>(); }
  Result<std::uint64_t, WireError> read_u64() { return read_integer<std::uint64_t>(); }

  Result<float, WireError> read_f32() {
    auto bits = read_u32();
    if (!bits)
      return Err{bits.error()};
    float value;
    std::uint32_t raw = *bits;
    std::memcpy(&value, &raw, sizeof value);
    return value;
  }

  // An owned copy of the next n bytes.
  Result<Bytes, WireError> read_bytes(std::size_t n) {
    auto view = read_view(n);
    if (!view)
      return Err{view.error()};
    return Bytes(view->begin(), view->end());
  }

  // A view of the next n bytes into the borrowed input.
  Result<ByteView, WireError> read_view(std::size_t n) {
    if (remaining() < n)
      return Err{WireError::truncated()};
    ByteView view = bytes_.subspan(position_, n);
    position_ += n;
    return view;
  }

 private:
  template <class T>
  Result<T, WireError> read_integer() {
    if (remaining() < sizeof(T))
      return Err{WireError::truncated()};
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
      value |= static_cast<T>(static_cast<T>(bytes_[position_ + i]) << (8 * i));
    }
    position_ += sizeof(T);
    return value;
  }

  ByteView bytes_;
  std::size_t position_ = 0;
};

}  // namespace tamrin
