#pragma once

#include <cstdint>
#include <span>

namespace tamrin {

// Fills `out` from the operating system's generator. Defined by the platform layer; false only
// when every source the platform has failed.
bool fill_system_random(std::span<std::uint8_t> out);

}  // namespace tamrin
