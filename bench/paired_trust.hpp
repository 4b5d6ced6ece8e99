#pragma once

#include <memory>

#include "core/crypto/peer_fingerprint.hpp"
#include "core/trust/shared_trust_state.hpp"

namespace tamrin::bench {

// A trust state, on an in-memory store, in which the iPad with `fingerprint` is paired.
std::shared_ptr<SharedTrustState> trust_with(const PeerFingerprint& fingerprint);

}  // namespace tamrin::bench
