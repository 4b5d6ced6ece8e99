#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/crypto/peer_fingerprint.hpp"
#include "core/trust/trust_book.hpp"

namespace tamrin {

// The two halves of a code whose check is computed over the expected iPad's fingerprint.
struct ExpectedCodePair {
  std::uint32_t code_random = 0;
  std::uint32_t code_check = 0;
};

// A standing permission for one particular iPad to pair, given by its fingerprint or by a code
// pair. Three connections that do not match use it up.
struct ExpectedIpad {
  static constexpr std::uint8_t kMaxRefusals = 3;

  std::variant<PeerFingerprint, ExpectedCodePair> who;
  std::uint64_t expires_at = 0;
  std::uint8_t refusals = 0;

  bool is_active(std::uint64_t now) const { return now < expires_at && refusals < kMaxRefusals; }
  bool matches(const PeerFingerprint& fingerprint) const;
};

// Why a connecting iPad may not pair.
enum class PairRefusal : std::uint8_t {
  UnknownPeer,
  // A book entry under the same name has another fingerprint.
  IdentityChanged,
  // An expected-iPad permission is waiting for some other iPad.
  CodeMismatch,
};

// The answer to "may this iPad connect": it is trusted, it may run a pairing ceremony, or not.
struct MayPair {
  enum class Kind : std::uint8_t { Trusted, AllowedToPair, Refused };

  Kind kind = Kind::Refused;
  // Trusted: its book entry.
  std::optional<TrustBookEntry> entry;
  // Refused: why.
  PairRefusal refusal = PairRefusal::UnknownPeer;
  // IdentityChanged: the fingerprint the book holds under that name.
  PeerFingerprint expected;
};

// "UnknownPeer", "IdentityChanged", "CodeMismatch".
std::string debug_text(PairRefusal refusal);
// "Trusted", "AllowedToPair", "Refused(IdentityChanged(PeerFingerprint(...)))".
std::string debug_text(const MayPair& answer);

}  // namespace tamrin
