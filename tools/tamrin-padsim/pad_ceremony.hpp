#pragma once

#include <cstdint>
#include <string_view>

#include "core/bytes.hpp"
#include "core/crypto/peer_fingerprint.hpp"
#include "core/link/pairing_transcript.hpp"
#include "core/pairing/secret32.hpp"
#include "core/wire/results.hpp"

namespace tamrin::padsim {

// The iPad's half of the ceremonies' cryptography; the connector checks what these produce.

// The two keys of code pairing, both from the same input: the typed code's random half for
// `Code`, the scanned offer secret for `Qr`.
struct PairingKeys {
  Secret32 proof_key;
  Secret32 confirm_key;
};

PairingKeys pairing_keys_from_code(std::uint32_t code_random);
PairingKeys pairing_keys_from_secret(const Secret32& secret);

// The PairProof the iPad sends for the transcript.
Bytes32 pairing_proof(const PairingKeys& keys, const PairingTranscript& transcript);

// Whether an accepting PairResult's confirmation proves that the connector knew the same key and
// saw the same transcript.
bool pairing_confirmation_holds(const PairingKeys& keys, const PairingTranscript& transcript,
                                const Bytes32& confirmation);

// The AllowRequest commitment to the iPad's nonce: SHA-256 over "lintra-allow-commit-v1", the
// iPad's and the connector's fingerprints, the channel binding and the nonce.
Bytes32 allow_commitment(const PeerFingerprint& ipad, const PeerFingerprint& connector,
                         const Bytes32& binding, const Bytes32& nonce);

}  // namespace tamrin::padsim
