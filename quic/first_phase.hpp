#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/bytes.hpp"
#include "core/crypto/certificate_reader.hpp"
#include "core/crypto/peer_fingerprint.hpp"
#include "core/link/session.hpp"
#include "core/result.hpp"
#include "core/trust/shared_trust_state.hpp"
#include "core/wire/version_range.hpp"

namespace tamrin {

// What the completed TLS handshake left: the client's end-entity certificate and the exporter
// value (absent when the export failed).
struct HandshakeFacts {
  std::optional<Bytes> peer_leaf;
  std::optional<Bytes> channel_binding;
};

// A connection that may run its session.
struct FirstPhasePassed {
  SessionConfig config;
  PeerCertificate peer;
};

// After the handshake: the iPad's certificate must be readable and the iPad trusted, or unknown
// while a ceremony may be waiting for it. A refusal is the Transport text to close with.
Result<FirstPhasePassed, std::string> pass_first_phase(SharedTrustState& trust,
                                                       const HandshakeFacts& facts,
                                                       VersionRange versions,
                                                       const PeerFingerprint& own_fingerprint,
                                                       std::uint64_t now);

}  // namespace tamrin
