#pragma once

#include <asio.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/crypto/link_identity.hpp"
#include "core/link/ceremony_answers.hpp"
#include "core/link/link_port.hpp"
#include "core/log_level.hpp"
#include "core/result.hpp"
#include "core/trust/shared_trust_state.hpp"
#include "core/wire/version_range.hpp"

namespace tamrin {

// Given by the application; both modes pass the same values.
struct ListenerConfig {
  // The host's clock: every time a connection reports is a reading of it. Required.
  std::function<std::uint64_t()> clock;
  // Where the listener's own lines go (the buffer size, losses on arrival). Required.
  std::function<void(LogLevel, std::string_view)> log;
  // Each connection's timer and the accept loop's allow-expiry timer.
  std::chrono::milliseconds tick{100};
  std::size_t max_connections = 4;
  // Streams an iPad may open on one connection, both directions together.
  std::size_t max_streams = 4;
  std::size_t event_queue_capacity = 64;
  VersionRange versions{1, 7};
};

// Why listen failed: the configuration, TLS or QUIC set-up, or the socket.
struct ListenError {
  std::string text;
};

// The Wi-Fi link: a QUIC endpoint on one UDP socket that runs a session per iPad connection and
// reports to the host. The host reaches live connections through the LinkSender side.
class Listener : public LinkSender {
 public:
  // Binds the socket and starts the accept loop on `io`'s threads.
  static Result<std::shared_ptr<Listener>, ListenError> listen(
      asio::io_context& io, const asio::ip::udp::endpoint& address,
      std::shared_ptr<const LinkIdentity> identity, std::shared_ptr<SharedTrustState> trust,
      std::shared_ptr<LinkPort> host, ListenerConfig config);

  // On every address of this computer: IPv6 and IPv4 on one socket, or IPv4 alone when that
  // cannot be had. The error is IPv4's.
  static Result<std::shared_ptr<Listener>, ListenError> listen_on_every_address(
      asio::io_context& io, std::uint16_t port, std::shared_ptr<const LinkIdentity> identity,
      std::shared_ptr<SharedTrustState> trust, std::shared_ptr<LinkPort> host,
      ListenerConfig config);

  // The bound address, with the port the system chose when 0 was asked for.
  virtual Result<asio::ip::udp::endpoint, ListenError> local_address() const = 0;

  // Listener shutdown: Goodbye Shutdown to every live connection, 250 ms, then the endpoint is
  // closed. `done` runs once everything is closed; callable from any thread, once.
  virtual void shutdown(std::function<void()> done) = 0;

  // The user's answer to an allow prompt, or why the request ended otherwise, for the
  // connection that asked. Unknown connection numbers are ignored.
  virtual void send_allow_verdict(std::uint64_t connection, AllowVerdict verdict) = 0;

  // How many QUIC packets have arrived since listen, from any client.
  virtual std::uint64_t quic_packets_received() const = 0;
};

}  // namespace tamrin
