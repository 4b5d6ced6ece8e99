#pragma once

#include <cstdint>
#include <string_view>

#include "core/bytes.hpp"
#include "core/crypto/peer_fingerprint.hpp"
#include "core/usb/auth/auth_message.hpp"

namespace tamrin {

// The two ends of a USB link; the protocol is the same for both apart from these numbers.
enum class UsbAuthRole : std::uint8_t { IPad = 1, Connector = 2 };

inline UsbAuthRole other_role(UsbAuthRole role) {
  return role == UsbAuthRole::IPad ? UsbAuthRole::Connector : UsbAuthRole::IPad;
}

// What a side signs about itself: "lintra-usb-v2", the version, the signer's role, both
// fingerprints, both nonces and both agreement keys (the other side's nonce before the signer's,
// the signer's key before the other's), and the signer's name. At most 339 bytes.
struct AuthTranscript {
  UsbAuthRole signer = UsbAuthRole::Connector;
  const AuthHello& signer_hello;
  const AuthHello& other_hello;
};

Bytes transcript_bytes(const AuthTranscript& transcript);

}  // namespace tamrin
