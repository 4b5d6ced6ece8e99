#pragma once

#include <cstdint>
#include <string_view>

#include "core/bytes.hpp"
#include "core/crypto/peer_fingerprint.hpp"
#include "core/wire/results.hpp"

namespace tamrin {

// The session's side of the allow ceremony's cryptography. `binding` is always the connection's
// 32-byte TLS exporter value ("EXPORTER-lintra-pair-v1").

// Whether the revealed nonce opens the iPad's AllowRequest commitment: it must differ from the
// connector's own nonce (an echo would let the iPad steer the code), and SHA-256 over
// "lintra-allow-commit-v1", both fingerprints (iPad first), the binding and the nonce must equal
// the commitment, compared in constant time.
bool allow_commitment_opens(const Bytes32& commitment, const PeerFingerprint& ipad,
                            const PeerFingerprint& connector, const Bytes32& binding,
                            const Bytes32& revealed_nonce, const Bytes32& connector_nonce);

// The 175 + n byte transcript the allow code and the confirmation are taken over: "LINTRA-ALLOW",
// the negotiated version, the connector's and the iPad's fingerprints, the iPad's revealed nonce,
// the connector's nonce, the binding with its length, and the name with its length. `name` is the
// AllowRequest name, at most 64 bytes.
Bytes allow_transcript(std::uint8_t version, const PeerFingerprint& connector,
                       const PeerFingerprint& ipad, const Bytes32& ipad_nonce,
                       const Bytes32& connector_nonce, const Bytes32& binding,
                       std::string_view name);

// What AllowResult Accepted carries: HMAC-SHA-256 over the transcript under a key derived from
// the binding ("lintra-allow-v1", "mac-accept"), proving the connector saw the same TLS session.
Bytes32 allow_confirmation(const Bytes32& binding, ByteView transcript);

}  // namespace tamrin
