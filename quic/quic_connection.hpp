#pragma once

#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <asio.hpp>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "quic/connection_context.hpp"
#include "quic/endpoint_port.hpp"
#include "quic/event_queue.hpp"
#include "quic/session_transport.hpp"

namespace tamrin {

// One QUIC connection from an iPad: the ngtcp2 connection and its TLS session, driven on the
// connection's own strand. It hands what happens to its SessionTransport and sends what the
// transport's writer holds; every decision is the transport's. It reaches its endpoint only
// through the EndpointPort.
class QuicConnection final : public TransportPort,
                             public std::enable_shared_from_this<QuicConnection> {
 public:
  // Made for a client's first Initial packet; nothing when the QUIC or TLS set-up fails.
  // `local` is the address the client reached.
  static std::shared_ptr<QuicConnection> make(std::shared_ptr<const ConnectionContext> context,
                                              std::shared_ptr<EndpointPort> endpoint,
                                              std::uint64_t number, const ngtcp2_pkt_hd& header,
                                              const asio::ip::udp::endpoint& local,
                                              const asio::ip::udp::endpoint& remote);
  ~QuicConnection() override;
  QuicConnection(const QuicConnection&) = delete;
  QuicConnection& operator=(const QuicConnection&) = delete;

  std::uint64_t number() const { return number_; }
  const ngtcp2_cid& own_cid() const { return own_cid_; }

  // Starts the first phase and its time limit.
  void start();
  enum class Delivery : std::uint8_t {
    Taken,
    // Taken, and the inbox is now full: the receive loop must stop reading the socket until the
    // connection resumes it.
    Full,
    // The inbox was already full.
    Dropped,
  };
  // A packet for this connection from the receive loop, which `to` reached.
  Delivery deliver(ByteView packet, const asio::ip::udp::endpoint& from,
                   const asio::ip::udp::endpoint& to);
  // From any thread; false when the event queue dropped it.
  bool push_event(ConnectionEvent event);
  // The endpoint closes: close at once, then `done`.
  void endpoint_closed(std::function<void()> done);

  // TransportPort.
  void leave_registry() override;
  void finish() override;

 private:
  struct Packet {
    Bytes bytes;
    asio::ip::udp::endpoint from;
    asio::ip::udp::endpoint to;
  };

  QuicConnection(std::shared_ptr<const ConnectionContext> context,
                 std::shared_ptr<EndpointPort> endpoint, std::uint64_t number);

  void process_inbox();
  void read_packet(const Packet& packet);
  void drain_events();
  // Carries out what the last input left to do: flow-control credit, refused streams, the
  // running phase's timers, sending, and the next expiry.
  void after_input();
  void flush();
  void arm_expiry();
  void on_expiry();
  void arm_tick();
  void on_handshake_completed();
  // A fatal QUIC or TLS error: the close goes out as the library chose it.
  void fail(int error);
  // Application close with code 0, then the connection is forgotten.
  void close_quic();
  // Writes one CONNECTION_CLOSE packet carrying the given error and sends it to the iPad.
  void send_connection_close(const ngtcp2_connection_close_error& close);
  // Sends on the path ngtcp2 chose for the packet.
  void send_on(const ngtcp2_path& path, const std::uint8_t* data, std::size_t size);
  void drop();
  std::string error_text(std::string text) const;
  // A reading of the clock the host keeps.
  std::uint64_t clock_now() const;

  static ngtcp2_conn* get_conn(ngtcp2_crypto_conn_ref* ref);
  static int check_client_certificate(gnutls_session_t session);
  static ngtcp2_callbacks callbacks();

  const std::shared_ptr<const ConnectionContext> context_;
  // Shared: the connection's last handlers may run after the application let the endpoint go.
  const std::shared_ptr<EndpointPort> endpoint_;
  const std::uint64_t number_;
  asio::strand<asio::io_context::executor_type> strand_;
  asio::steady_timer expiry_timer_;
  // When the expiry timer's wait fires (UINT64_MAX: no wait), on ngtcp2's clock, and which
  // wait is the current one.
  ngtcp2_tstamp armed_expiry_ = UINT64_MAX;
  std::uint64_t expiry_generation_ = 0;
  // Depth of expiries being handled inline (arm_expiry calls itself through on_expiry).
  int inline_expiries_ = 0;
  asio::steady_timer tick_timer_;
  // The handshake limit, then the limit on finishing.
  asio::steady_timer limit_timer_;
  asio::steady_timer grace_timer_;
  ngtcp2_cid own_cid_{};
  ngtcp2_conn* conn_ = nullptr;
  gnutls_session_t tls_ = nullptr;
  ngtcp2_crypto_conn_ref conn_ref_{};
  SessionTransport transport_;
  std::uint64_t started_at_ = 0;

  EventQueue events_;
  std::atomic<bool> events_scheduled_{false};

  std::mutex inbox_mutex_;
  std::deque<Packet> inbox_;
  bool inbox_scheduled_ = false;
  // The inbox filled up and the endpoint stopped reading the socket for it.
  bool holding_endpoint_ = false;

  // Left by the callbacks for after the library returns.
  std::vector<std::pair<std::int64_t, std::size_t>> consumed_;
  std::vector<std::int64_t> refused_streams_;
  bool handshake_done_ = false;
  bool running_started_ = false;
  // A connection close went out or the iPad closed: nothing more is written.
  bool terminated_ = false;
  bool gone_ = false;
};

}  // namespace tamrin
