#include "core/pairing/pairing_code.hpp"

#include <array>

#include "core/crypto/hash.hpp"
#include "core/pairing/secret32.hpp"

namespace tamrin {

std::uint32_t code_check(std::uint32_t code_random, const PeerFingerprint& fingerprint) {
  const std::array<std::uint8_t, 4> ikm{
      static_cast<std::uint8_t>(code_random >> 24), static_cast<std::uint8_t>(code_random >> 16),
      static_cast<std::uint8_t>(code_random >> 8), static_cast<std::uint8_t>(code_random)};
  const Secret32 prk(hkdf_extract(label_bytes("lintra-pair-v1"), ikm));
  const Secret32 key(hkdf_expand(prk.view(), label_bytes("code-check")));
  const Digest tag = hmac_sha256(key.view(), fingerprint.bytes);
  const std::uint32_t head = (std::uint32_t{tag[0]} << 24) | (std::uint32_t{tag[1]} << 16) |
                             (std::uint32_t{tag[2]} << 8) | tag[3];
  return head >> 7;
}

std::string code_text(std::uint32_t code_random, std::uint32_t check) {
  const std::uint64_t value =
      (std::uint64_t{code_random & kCodeHalfMask} << 25) | (check & kCodeHalfMask);
  std::string text;
  text.reserve(11);
  for (int index = 0; index < 10; ++index) {
    if (index == 5)
      text.push_back('-');
    const int shift = 5 * (9 - index);
    text.push_back(kCodeAlphabet[(value >> shift) & 0x1F]);
  }
  return text;
}

}  // namespace tamrin
