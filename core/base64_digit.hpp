#pragma once

#include <cstdint>
#include <optional>

namespace tamrin {

// The two Base64 alphabets in use: the standard one of property-list data, and the URL-safe one
// the pairing offer travels in. They differ only in the last two digits.
enum class Base64Alphabet : std::uint8_t { Standard, UrlSafe };

// The value of one Base64 digit, or nothing for a character outside the alphabet ("=" too).
constexpr std::optional<std::uint32_t> base64_digit(char c, Base64Alphabet alphabet) {
  if (c >= 'A' && c <= 'Z')
    return static_cast<std::uint32_t>(c - 'A');
  if (c >= 'a' && c <= 'z')
    return static_cast<std::uint32_t>(c - 'a' + 26);
  if (c >= '0' && c <= '9')
    return static_cast<std::uint32_t>(c - '0' + 52);
  const bool url_safe = alphabet == Base64Alphabet::UrlSafe;
  if (c == (url_safe ? '-' : '+'))
    return 62;
  if (c == (url_safe ? '_' : '/'))
    return 63;
  return std::nullopt;
}

}  // namespace tamrin
