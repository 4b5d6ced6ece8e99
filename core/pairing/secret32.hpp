#pragma once

#include <array>
#include <cstdint>

#include "core/bytes.hpp"

namespace tamrin {

// A 32-byte secret: an offer secret or a key derived from one. It wipes itself and every buffer
// it is made from, cannot be copied by accident, and has no text form, so it never reaches a log.
class Secret32 {
 public:
  Secret32() = default;
  // Take the bytes and wipe the source. Anything but 32 bytes is a caller fault and leaves the
  // secret all zero.
  explicit Secret32(std::array<std::uint8_t, 32>&& source);
  explicit Secret32(Bytes&& source);
  Secret32(const Secret32&) = delete;
  Secret32& operator=(const Secret32&) = delete;
  Secret32(Secret32&& other) noexcept;
  Secret32& operator=(Secret32&& other) noexcept;
  ~Secret32();

  ByteView view() const { return bytes_; }

 private:
  std::array<std::uint8_t, 32> bytes_{};
};

// Overwrites the bytes with zeros in a way the compiler may not drop.
void wipe(std::span<std::uint8_t> bytes);

}  // namespace tamrin
