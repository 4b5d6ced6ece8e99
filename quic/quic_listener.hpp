#pragma once

#include <ngtcp2/ngtcp2.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "quic/arrival_losses.hpp"
#include "quic/datagram_socket.hpp"
#include "quic/listener.hpp"
#include "quic/pin_verifier.hpp"
#include "quic/tls_server.hpp"

namespace tamrin {

class QuicConnection;

// The listener on one UDP socket: routes packets to connections by connection ID, accepts new
// ones up to the limit, keeps the registry of live connections and the allow-expiry tick.
class QuicListener final : public Listener, public std::enable_shared_from_this<QuicListener> {
 public:
  // Connection IDs this side chooses.
  static constexpr std::size_t kCidLength = 16;

  QuicListener(asio::io_context& io, asio::strand<asio::io_context::executor_type> strand,
               std::unique_ptr<DatagramSocket> socket, std::shared_ptr<const LinkIdentity> identity,
               std::shared_ptr<SharedTrustState> trust, std::shared_ptr<LinkPort> host,
               ListenerConfig config, std::shared_ptr<TlsCredentials> credentials);

  void start();

  // Listener.
  Result<asio::ip::udp::endpoint, ListenError> local_address() const override;
  void shutdown(std::function<void()> done) override;
  void send_allow_verdict(std::uint64_t connection, AllowVerdict verdict) override;
  std::uint64_t quic_packets_received() const override {
    return quic_packets_.load(std::memory_order_relaxed);
  }
  // LinkSender.
  void send_command(const LinkKey& link, Bytes payload) override;
  void close(const LinkKey& link, GoodbyeReason reason) override;
  // The socket stays bound while the computer is away; there is nothing to reach again.
  void try_again() override {}

  // For the connections.
  asio::io_context& io() { return io_; }
  const ListenerConfig& config() const { return config_; }
  const LinkIdentity& identity() const { return *identity_; }
  SharedTrustState& trust() { return *trust_; }
  LinkPort& host() { return *host_; }
  const PinVerifier& verifier() const { return verifier_; }
  const TlsCredentials& credentials() const { return *credentials_; }
  const std::array<std::uint8_t, 32>& reset_secret() const { return reset_secret_; }
  // From the local address the iPad reached; safe from any thread.
  void send_packet(const asio::ip::udp::endpoint& from, const asio::ip::udp::endpoint& to,
                   ByteView packet);
  // A connection that filled its inbox has taken it: reading the socket goes on once no other
  // connection's inbox is full.
  void resume_receiving();
  void add_cid(const ngtcp2_cid& cid, const std::shared_ptr<QuicConnection>& connection);
  void remove_cid(const ngtcp2_cid& cid);
  void leave_registry(std::uint64_t number);
  // The connection is gone for good: its IDs and its place among the connection objects.
  void forget(const QuicConnection* connection);

 private:
  void receive();
  // Reads what the socket already holds without a trip through the reactor per packet, so a
  // flood of garbage cannot fill the socket and push a trusted iPad's packets out of it.
  void drain_queued();
  void handle_packet(const ReceivedDatagram& datagram);
  void deliver(QuicConnection& target, ByteView bytes, const ReceivedDatagram& datagram);
  void refuse(const ngtcp2_pkt_hd& header, const ReceivedDatagram& datagram);
  // A warning when datagrams were lost on arrival, at most once a minute; strand only.
  void report_losses();
  // The totals, once the endpoint has closed.
  void log_drops() const;
  void arm_tick();
  bool stopping() const;
  std::size_t live_count() const;
  void close_endpoint(std::function<void()> done);
  void push_event(std::uint64_t connection, ConnectionEvent event);

  asio::io_context& io_;
  // The receive loop, the accept tick and shutdown run here.
  asio::strand<asio::io_context::executor_type> strand_;
  const std::unique_ptr<DatagramSocket> socket_;
  const asio::ip::udp::endpoint local_endpoint_;
  // Connections whose inbox is full: the socket is not read until each has taken its inbox.
  // Strand only.
  std::size_t holding_back_ = 0;
  asio::steady_timer tick_timer_;
  // The allow-expiry tick is waiting; touched only on the strand.
  bool ticking_ = false;
  asio::steady_timer shutdown_timer_;
  const std::shared_ptr<const LinkIdentity> identity_;
  const std::shared_ptr<SharedTrustState> trust_;
  const std::shared_ptr<LinkPort> host_;
  const ListenerConfig config_;
  const std::shared_ptr<TlsCredentials> credentials_;
  const PinVerifier verifier_;
  std::array<std::uint8_t, 32> reset_secret_{};

  // Datagrams that parsed as QUIC, for telling whether any iPad reaches this computer at all.
  std::atomic<std::uint64_t> quic_packets_{0};
  // Datagrams lost on arrival: those a full inbox refused, and the system's count of those its
  // socket buffer had no room for.
  std::atomic<std::uint64_t> inbox_drops_{0};
  std::atomic<std::uint32_t> system_drops_{0};
  // Strand only.
  ArrivalLossReport losses_;

  // The registry lock: live connections by number, every connection object by its IDs.
  mutable std::mutex mutex_;
  std::unordered_map<std::uint64_t, std::shared_ptr<QuicConnection>> registry_;
  std::unordered_map<std::string, std::shared_ptr<QuicConnection>> by_cid_;
  std::unordered_set<const QuicConnection*> objects_;
  std::uint64_t next_number_ = 1;
  bool stopping_ = false;
};

}  // namespace tamrin
