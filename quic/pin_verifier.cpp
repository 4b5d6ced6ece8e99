#include "quic/pin_verifier.hpp"

#include "core/crypto/certificate_reader.hpp"

namespace tamrin {

bool PinVerifier::verify_client_certificate(std::optional<ByteView> leaf, std::uint64_t now) const {
  if (!leaf) {
    return false;
  }
  auto peer = read_peer_certificate(*leaf);
  if (!peer.ok()) {
    return false;
  }
  // The TLS check has no name to compare; the certificate's own name is not proof of anything.
  const MayPair answer =
      trust_->with([&](TrustState& state) { return state.may_pair(peer->fingerprint, {}, now); });
  if (answer.kind != MayPair::Kind::Refused) {
    return true;
  }
  host_->on_tls_refused(peer.value(), answer.refusal);
  return false;
}

std::string debug_text(const PinVerifier&) {
  return "PinVerifier";
}

}  // namespace tamrin
