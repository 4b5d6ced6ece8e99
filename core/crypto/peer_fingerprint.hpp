#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/bytes.hpp"

namespace tamrin {

// SHA-256 of a device's 65-byte uncompressed P-256 public key: the one name of every device.
struct PeerFingerprint {
  std::array<std::uint8_t, 32> bytes{};

  friend bool operator==(const PeerFingerprint&, const PeerFingerprint&) = default;
};

// The fingerprint of a 65-byte uncompressed public key; nullopt for any other length or first
// byte. Whether the point lies on the curve is not checked here.
std::optional<PeerFingerprint> fingerprint_of(ByteView public_key);

// 64 upper-case hexadecimal digits.
std::string full_text(const PeerFingerprint& fingerprint);
// The first 8 bytes as four groups of four digits: "01AB-23CD-45EF-6789".
std::string short_text(const PeerFingerprint& fingerprint);
// "PeerFingerprint(01AB-23CD-45EF-6789)".
std::string debug_text(const PeerFingerprint& fingerprint);

}  // namespace tamrin

template <>
struct std::hash<tamrin::PeerFingerprint> {
  std::size_t operator()(const tamrin::PeerFingerprint& fingerprint) const noexcept {
    // The bytes are a digest already: any eight of them spread well.
    std::size_t value = 0;
    for (std::size_t i = 0; i < sizeof value; ++i) {
      value = (value << 8) | fingerprint.bytes[i];
    }
    return value;
  }
};
