#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/bytes.hpp"
#include "core/crypto/peer_fingerprint.hpp"
#include "core/wire/results.hpp"

namespace tamrin {

inline constexpr std::size_t kPairingTranscriptSize = 174;

// What the iPad's pairing proof is a MAC over: both identities, both nonces and the TLS session,
// so a proof cannot be replayed on another connection or for another computer.
using PairingTranscript = std::array<std::uint8_t, kPairingTranscriptSize>;

struct PairingCeremonyValues {
  std::uint8_t version = 0;
  PairMethod method = PairMethod::Code;
  PeerFingerprint own_fingerprint;
  PeerFingerprint peer_fingerprint;
  Bytes32 peer_nonce{};
  Bytes32 own_nonce{};
  ByteView channel_binding;
};

// "LINTRA-PAIR", version, method, the connector's and the iPad's fingerprints, the iPad's and the
// connector's nonces, then the binding after its length byte. Empty when the binding is not 32
// bytes, since the layout has room for exactly that.
std::optional<PairingTranscript> pairing_transcript(const PairingCeremonyValues& values);

}  // namespace tamrin
