#pragma once

#include <string>
#include <string_view>

#include "core/bytes.hpp"

namespace tamrin {

// "0a1B" -> {0x0a, 0x1b}; spaces are skipped so long vectors can be grouped.
inline Bytes from_hex(std::string_view hex) {
  auto nibble = [](char c) -> std::uint8_t {
    if (c >= '0' && c <= '9')
      return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f')
      return static_cast<std::uint8_t>(c - 'a' + 10);
    return static_cast<std::uint8_t>(c - 'A' + 10);
  };
  Bytes out;
  std::string digits;
  for (char c : hex) {
    if (c != ' ')
      digits.push_back(c);
  }
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>((nibble(digits[i]) << 4) | nibble(digits[i + 1])));
  return out;
}

}  // namespace tamrin
