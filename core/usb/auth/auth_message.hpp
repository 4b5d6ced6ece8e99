#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "core/bytes.hpp"
#include "core/crypto/peer_fingerprint.hpp"
#include "core/result.hpp"
#include "core/wire/results.hpp"
#include "core/wire/wire_error.hpp"

namespace tamrin {

inline constexpr std::uint8_t kUsbAuthVersion = 2;
// The longest authentication message: a hello with a 64-byte name.
inline constexpr std::size_t kAuthMessageLimit = 198;
inline constexpr std::size_t kSmallestAuthSignature = 8;
inline constexpr std::size_t kLargestAuthSignature = 72;

using P256Point = std::array<std::uint8_t, 65>;

// The introduction: a fresh nonce, who the sender is and its ephemeral agreement key.
struct AuthHello {
  Bytes32 nonce{};
  PeerFingerprint fingerprint;
  P256Point agreement_key{};
  // A clean label of at most 64 bytes.
  std::string name;

  friend bool operator==(const AuthHello&, const AuthHello&) = default;
};

// The sender's identity key and its signature over the sender's transcript.
struct AuthProof {
  P256Point identity_key{};
  // DER, 8 to 72 bytes.
  Bytes signature;

  friend bool operator==(const AuthProof&, const AuthProof&) = default;
};

// 0: the sender has the receiver in its trust book; 1: it has not.
struct AuthVerdict {
  std::uint8_t value = 0;

  friend bool operator==(const AuthVerdict&, const AuthVerdict&) = default;
};

using AuthMessage = std::variant<AuthHello, AuthProof, AuthVerdict>;

// Whether the bytes start with the authentication magic "LU".
bool is_auth_message(ByteView bytes);

// One whole message. The fields must keep the rules decode_auth_message checks.
Bytes encode_auth_message(const AuthMessage& message);

// One whole message; every field is checked, the hello's agreement key by a real agreement.
Result<AuthMessage, WireError> decode_auth_message(ByteView bytes);

}  // namespace tamrin
