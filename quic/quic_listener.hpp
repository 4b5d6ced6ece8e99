#pragma once

#include <ngtcp2/ngtcp2.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "quic/arrival_losses.hpp"
#include "quic/connection_context.hpp"
#include "quic/connection_event.hpp"
#include "quic/datagram_socket.hpp"
#include "quic/endpoint_port.hpp"
#include "quic/listener.hpp"

namespace tamrin {

// The listener on one UDP socket: routes packets to connections by connection ID, accepts new
// ones up to the limit, keeps the registry of live connections and the allow-expiry tick. Its
// connections reach it only as their EndpointPort.
class QuicListener final : public Listener,
                           public EndpointPort,
                           public std::enable_shared_from_this<QuicListener> {
 public:
  // `context` is what every connection is made with; the listener reads its settings, trust
  // and clock from it too.
  QuicListener(asio::strand<asio::io_context::executor_type> strand,
               std::unique_ptr<DatagramSocket> socket,
               std::shared_ptr<const ConnectionContext> context);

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

  // EndpointPort.
  void send_packet(const asio::ip::udp::endpoint& from, const asio::ip::udp::endpoint& to,
                   ByteView packet) override;
  void add_cid(const ngtcp2_cid& cid, const std::shared_ptr<QuicConnection>& connection) override;
  void remove_cid(const ngtcp2_cid& cid) override;
  void leave_registry(std::uint64_t number) override;
  void resume_receiving() override;
  void forget(const QuicConnection& connection) override;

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
  const std::shared_ptr<const ConnectionContext> context_;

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
