#pragma once

#include <ngtcp2/ngtcp2.h>

#include <asio.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/bytes.hpp"

namespace tamrin {

class QuicConnection;

// What a connection asks of the endpoint that owns the socket and routes packets to connections
// by connection ID. It is all a connection knows of its endpoint: everything else it needs is in
// the ConnectionContext it was made with.
class EndpointPort {
 public:
  // Connection IDs this side chooses; the endpoint reads a packet's destination ID at this
  // length.
  static constexpr std::size_t kCidLength = 16;

  virtual ~EndpointPort() = default;

  // The socket is the endpoint's. Sends from the local address the iPad reached; safe from any
  // thread.
  virtual void send_packet(const asio::ip::udp::endpoint& from, const asio::ip::udp::endpoint& to,
                           ByteView packet) = 0;
  // The routing table is the endpoint's: the QUIC stack issues and retires the connection's IDs.
  virtual void add_cid(const ngtcp2_cid& cid,
                       const std::shared_ptr<QuicConnection>& connection) = 0;
  virtual void remove_cid(const ngtcp2_cid& cid) = 0;
  // The session is over: the connection no longer counts as live, though packets still reach it
  // while its last records go out.
  virtual void leave_registry(std::uint64_t number) = 0;
  // A connection that filled its inbox has taken it: only the connection knows when, and
  // reading the socket goes on once no other connection's inbox is full.
  virtual void resume_receiving() = 0;
  // The connection is gone for good: its IDs and its place among the connection objects, which
  // also lets the endpoint's references to it go.
  virtual void forget(const QuicConnection& connection) = 0;
};

}  // namespace tamrin
