#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/crypto/peer_fingerprint.hpp"
#include "core/trust/trust_store.hpp"

namespace tamrin {

// The result of committing a cable pairing request to the book.
struct CablePairOutcome {
  enum class Kind : std::uint8_t {
    Paired,
    AlreadyPaired,
    IdentityChanged,
    BookFull,
    StorageFailed
  };

  Kind kind = Kind::Paired;
  // IdentityChanged: the fingerprint the book holds under that name.
  PeerFingerprint expected;
  // StorageFailed: what the store said.
  std::optional<TrustStoreError> error;
};

// "Paired", "IdentityChanged(PeerFingerprint(...))", "StorageFailed(Store { ... })".
std::string debug_text(const CablePairOutcome& outcome);

}  // namespace tamrin
