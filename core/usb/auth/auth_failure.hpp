#pragma once

#include <cstdint>
#include <string_view>

namespace tamrin {

// Why a USB authentication session ended, in the order of the codes. The session raises Malformed
// to SigningFailed; the host raises Timeout, PairingTimedOut and Revoked.
enum class AuthFailure : std::uint8_t {
  Malformed = 0,
  OutOfOrder = 1,
  Reflected = 2,
  KeyMismatch = 3,
  BadSignature = 4,
  BadTag = 5,
  Sequence = 6,
  InputBeforeProof = 7,
  SigningFailed = 8,
  Timeout = 9,
  PairingTimedOut = 10,
  Revoked = 11,
};

// The variant name: "BadTag".
std::string_view debug_text(AuthFailure failure);

}  // namespace tamrin
