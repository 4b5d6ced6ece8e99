/*
 * Builds a running listener in steps: check the config, make TLS credentials, open the socket on a
 * strand, assemble the ConnectionContext that every connection shares, and start a QuicListener
 * with it. listen_on_every_address tries the IPv6 wildcard first and falls back to IPv4.
 */
#include "quic/listener.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>

#include "core/crypto/random.hpp"
#include "quic/connection_context.hpp"
#include "quic/quic_listener.hpp"

namespace tamrin {

Result<std::shared_ptr<Listener>, ListenError> Listener::listen(
    asio::io_context& io, const asio::ip::udp::endpoint& address,
    std::shared_ptr<const LinkIdentity> identity, std::shared_ptr<SharedTrustState> trust,
    std::shared_ptr<LinkPort> host, ListenerConfig config) {
  // Checked before anything is opened, so a bad config fails without touching a socket.
  if (!config.clock || !config.log) {
    return Err{ListenError{"the listener was given no clock or no log"}};
  }
  auto credentials = TlsCredentials::make(*identity);
  if (!credentials.ok()) {
    return Err{ListenError{credentials.error()}};
  }
  auto strand = asio::make_strand(io);
  auto socket = DatagramSocket::open(strand, address);
  if (!socket.ok()) {
    return Err{ListenError{socket.error()}};
  }
  config.log(LogLevel::Info,
             fmt::format("UDP receive buffer {} bytes", socket.value()->receive_buffer_bytes()));
  // There is one random secret per listener, shared through the context; each connection derives
  // its stateless reset tokens from it.
  std::array<std::uint8_t, 32> reset_secret;
  fill_random(reset_secret);
  PinVerifier verifier(trust, host);
  auto context = std::make_shared<const ConnectionContext>(ConnectionContext{
      io, std::move(config), std::move(identity), std::move(trust), std::move(host),
      std::move(verifier), std::move(credentials).value(), reset_secret});
  auto listener =
      std::make_shared<QuicListener>(strand, std::move(socket).value(), std::move(context));
  listener->start();
  return std::shared_ptr<Listener>(std::move(listener));
}

Result<std::shared_ptr<Listener>, ListenError> Listener::listen_on_every_address(
    asio::io_context& io, std::uint16_t port, std::shared_ptr<const LinkIdentity> identity,
    std::shared_ptr<SharedTrustState> trust, std::shared_ptr<LinkPort> host,
    ListenerConfig config) {
  // Identity, trust, host and config are copied here rather than moved, so the IPv4 attempt still
  // has them if this one fails.
  auto both = listen(io, {asio::ip::address_v6::any(), port}, identity, trust, host, config);
  if (both.ok()) {
    return both;
  }
  return listen(io, {asio::ip::address_v4::any(), port}, std::move(identity), std::move(trust),
                std::move(host), config);
}

}  // namespace tamrin
