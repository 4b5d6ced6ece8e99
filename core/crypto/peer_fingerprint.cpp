/*
 * Derives a device's fingerprint as SHA-256 of its uncompressed public key and renders it as
 * upper-case hex, either all 32 bytes or the first 8 in dashed groups.
 */
#include "core/crypto/peer_fingerprint.hpp"

#include "core/crypto/hash.hpp"
#include "core/crypto/p256.hpp"

namespace tamrin {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

void append_hex(std::string& out, std::uint8_t byte) {
  out.push_back(kHexDigits[byte >> 4]);
  out.push_back(kHexDigits[byte & 0x0F]);
}

}  // namespace

std::optional<PeerFingerprint> fingerprint_of(ByteView public_key) {
  if (!has_uncompressed_form(public_key))
    return std::nullopt;
  return PeerFingerprint{sha256({public_key})};
}

std::string full_text(const PeerFingerprint& fingerprint) {
  std::string out;
  out.reserve(64);
  for (std::uint8_t byte : fingerprint.bytes)
    append_hex(out, byte);
  return out;
}

std::string short_text(const PeerFingerprint& fingerprint) {
  std::string out;
  out.reserve(19);
  for (std::size_t i = 0; i < 8; ++i) {
    // A dash before bytes 2, 4 and 6 groups two bytes (four digits) at a time, so 8 bytes give 16
    // digits plus 3 dashes, the 19 reserved.
    if (i > 0 && i % 2 == 0)
      out.push_back('-');
    append_hex(out, fingerprint.bytes[i]);
  }
  return out;
}

std::string debug_text(const PeerFingerprint& fingerprint) {
  return "PeerFingerprint(" + short_text(fingerprint) + ")";
}

}  // namespace tamrin
