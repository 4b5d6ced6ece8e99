#pragma once

#include <array>
#include <asio.hpp>
#include <cstdint>
#include <memory>

#include "core/crypto/link_identity.hpp"
#include "core/link/link_port.hpp"
#include "core/trust/shared_trust_state.hpp"
#include "quic/listener.hpp"
#include "quic/pin_verifier.hpp"
#include "quic/tls_server.hpp"

namespace tamrin {

// What every connection of one endpoint is made with and only reads: the application's
// settings, who this computer is, whom it trusts, and where the links report. Set once when
// listening starts; each connection holds it for as long as it lives.
struct ConnectionContext {
  // Each connection's strand is made on it.
  asio::io_context& io;
  ListenerConfig config;
  std::shared_ptr<const LinkIdentity> identity;
  std::shared_ptr<SharedTrustState> trust;
  std::shared_ptr<LinkPort> host;
  PinVerifier verifier;
  std::shared_ptr<const TlsCredentials> credentials;
  // Keys the stateless-reset tokens of every connection ID this endpoint issues.
  std::array<std::uint8_t, 32> reset_secret{};
};

}  // namespace tamrin
