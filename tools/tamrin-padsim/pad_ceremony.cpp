/*
 * Derives the iPad's side of the pairing and allow cryptography. Both key routes feed one HKDF
 * extract under the "lintra-pair-v1" label and expand two distinct 32-byte keys, so the proof and
 * the confirmation never share a key. The proof and the confirmation check are HMAC-SHA256 over
 * the same transcript, and the allow commitment is one SHA-256 over labelled inputs.
 */
#include "tools/tamrin-padsim/pad_ceremony.hpp"

#include <array>

#include "core/crypto/hash.hpp"

namespace tamrin::padsim {
namespace {

PairingKeys keys_from(ByteView input_key_material) {
  const Secret32 prk(hkdf_extract(label_bytes("lintra-pair-v1"), input_key_material));
  return {Secret32(hkdf_expand(prk.view(), label_bytes("ipad-proof"))),
          Secret32(hkdf_expand(prk.view(), label_bytes("mac-confirm")))};
}

}  // namespace

PairingKeys pairing_keys_from_code(std::uint32_t code_random) {
  // The code's random half becomes big-endian input key material, so 0x01020304 gives the bytes 01
  // 02 03 04.
  std::array<std::uint8_t, 4> ikm{
      static_cast<std::uint8_t>(code_random >> 24), static_cast<std::uint8_t>(code_random >> 16),
      static_cast<std::uint8_t>(code_random >> 8), static_cast<std::uint8_t>(code_random)};
  PairingKeys keys = keys_from(ikm);
  // The stack copy of the code is wiped once the keys exist, because only the derived keys are
  // needed afterwards.
  wipe(ikm);
  return keys;
}

PairingKeys pairing_keys_from_secret(const Secret32& secret) {
  return keys_from(secret.view());
}

Bytes32 pairing_proof(const PairingKeys& keys, const PairingTranscript& transcript) {
  return hmac_sha256(keys.proof_key.view(), transcript);
}

bool pairing_confirmation_holds(const PairingKeys& keys, const PairingTranscript& transcript,
                                const Bytes32& confirmation) {
  return hmac_verify(keys.confirm_key.view(), transcript, confirmation);
}

Bytes32 allow_commitment(const PeerFingerprint& ipad, const PeerFingerprint& connector,
                         const Bytes32& binding, const Bytes32& nonce) {
  return sha256(
      {label_bytes("lintra-allow-commit-v1"), ipad.bytes, connector.bytes, binding, nonce});
}

}  // namespace tamrin::padsim
