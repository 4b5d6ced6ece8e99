#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/bytes.hpp"

namespace tamrin {

// Random bytes from the operating system's generator. Thread-safe. A generator that fails stops
// the process with "the system random generator failed": nothing here may continue on
// predictable bytes.
Bytes random_bytes(std::size_t n);
void fill_random(std::span<std::uint8_t> out);
// Four random bytes read as a big-endian number.
std::uint32_t random_u32();

}  // namespace tamrin
