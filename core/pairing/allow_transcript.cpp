#include "core/pairing/allow_transcript.hpp"

#include <algorithm>

#include "core/crypto/hash.hpp"
#include "core/pairing/secret32.hpp"

namespace tamrin {

bool allow_commitment_opens(const Bytes32& commitment, const PeerFingerprint& ipad,
                            const PeerFingerprint& connector, const Bytes32& binding,
                            const Bytes32& revealed_nonce, const Bytes32& connector_nonce) {
  if (constant_time_equal(revealed_nonce, connector_nonce))
    return false;
  const Digest opened = sha256({label_bytes("lintra-allow-commit-v1"), ipad.bytes, connector.bytes,
                                binding, revealed_nonce});
  return constant_time_equal(opened, commitment);
}

Bytes allow_transcript(std::uint8_t version, const PeerFingerprint& connector,
                       const PeerFingerprint& ipad, const Bytes32& ipad_nonce,
                       const Bytes32& connector_nonce, const Bytes32& binding,
                       std::string_view name) {
  constexpr std::string_view kLabel = "LINTRA-ALLOW";
  // Sized up front and filled in place: the layout is fixed apart from the name.
  Bytes transcript(175 + name.size());
  auto out = transcript.begin();
  out = std::copy(kLabel.begin(), kLabel.end(), out);
  *out++ = version;
  out = std::copy(connector.bytes.begin(), connector.bytes.end(), out);
  out = std::copy(ipad.bytes.begin(), ipad.bytes.end(), out);
  out = std::copy(ipad_nonce.begin(), ipad_nonce.end(), out);
  out = std::copy(connector_nonce.begin(), connector_nonce.end(), out);
  *out++ = static_cast<std::uint8_t>(binding.size());
  out = std::copy(binding.begin(), binding.end(), out);
  *out++ = static_cast<std::uint8_t>(name.size());
  std::copy(name.begin(), name.end(), out);
  return transcript;
}

Bytes32 allow_confirmation(const Bytes32& binding, ByteView transcript) {
  const Secret32 prk(hkdf_extract(label_bytes("lintra-allow-v1"), binding));
  const Secret32 key(hkdf_expand(prk.view(), label_bytes("mac-accept")));
  return hmac_sha256(key.view(), transcript);
}

}  // namespace tamrin
