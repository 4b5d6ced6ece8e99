/*
 * Draws each random value here from the system generator and ends the process if it fails, so
 * callers never get unfilled bytes. random_u32 reads four bytes big-endian.
 */
#include "core/crypto/random.hpp"

#include <array>

#include "core/crypto/fatal.hpp"
#include "core/crypto/system_random.hpp"

namespace tamrin {

void fill_random(std::span<std::uint8_t> out) {
  if (!fill_system_random(out))
    stop_process("the system random generator failed");
}

Bytes random_bytes(std::size_t n) {
  Bytes out(n);
  fill_random(out);
  return out;
}

std::uint32_t random_u32() {
  std::array<std::uint8_t, 4> bytes;
  fill_random(bytes);
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
         (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

}  // namespace tamrin
