#pragma once

#include <cstdint>
#include <string>

#include "core/bytes.hpp"

namespace tamrin {

// The short code both screens show during the allow ceremony, for the user to compare.
struct AllowCode {
  std::uint32_t value = 0;

  friend bool operator==(const AllowCode&, const AllowCode&) = default;
};

// The first four bytes of SHA-256 over "lintra-allow-code-v1" and the allow transcript, read
// big-endian. The commit-and-reveal before it keeps either side from choosing the code.
AllowCode derive_allow_code(ByteView transcript);

// "0A1B-2C3D": eight upper-case hexadecimal digits, big-endian, in two groups of four.
std::string display_text(AllowCode code);
// "AllowCode(0A1B-2C3D)".
std::string debug_text(AllowCode code);

}  // namespace tamrin
