/*
 * Decides after the TLS handshake whether a connection may run its session. It reads the peer
 * certificate, asks the shared trust state whether the peer is trusted or may pair, and builds the
 * session config from the handshake facts.
 */
#include "quic/first_phase.hpp"

namespace tamrin {

Result<FirstPhasePassed, std::string> pass_first_phase(SharedTrustState& trust,
                                                       const HandshakeFacts& facts,
                                                       VersionRange versions,
                                                       const PeerFingerprint& own_fingerprint,
                                                       std::uint64_t now) {
  if (!facts.peer_leaf) {
    return Err{std::string("peer certificate unusable")};
  }
  auto peer = read_peer_certificate(*facts.peer_leaf);
  if (!peer.ok()) {
    return Err{std::string("peer certificate unusable")};
  }
  // Both answers come from a single with() call on the shared trust state, so they are read
  // together.
  const auto [trusted, may_connect] = trust.with([&](TrustState& state) {
    const bool in_book = state.is_trusted(peer->fingerprint);
    return std::pair{in_book, in_book || state.may_pair(peer->fingerprint, {}, now).kind ==
                                             MayPair::Kind::AllowedToPair};
  });
  if (!may_connect) {
    return Err{std::string("peer certificate not trusted")};
  }
  SessionConfig config;
  config.versions = versions;
  // An export that failed leaves an empty binding, which refuses any ceremony later.
  config.channel_binding = facts.channel_binding.value_or(Bytes{});
  // A peer that is let through only because it may pair gets trusted set to false.
  config.trusted = trusted;
  config.own_fingerprint = own_fingerprint;
  config.peer_fingerprint = peer->fingerprint;
  return FirstPhasePassed{std::move(config), std::move(peer).value()};
}

}  // namespace tamrin
