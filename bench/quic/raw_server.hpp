#pragma once

#include <asio.hpp>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "core/crypto/link_identity.hpp"

namespace tamrin::bench {

// The floor to compare the listener with: a bare ngtcp2 server on its own thread that accepts
// one connection (same TLS set-up, any client certificate) and notes when each datagram
// arrives, by the pen datagram's sequence number, on the monotonic clock.
class RawServer {
 public:
  RawServer(const LinkIdentity& identity, std::size_t capacity);
  ~RawServer();

  std::uint16_t port() const { return port_; }
  // Arrival times by sequence number; 0 where none arrived. Read after stop().
  const std::vector<std::uint64_t>& arrivals() const { return arrivals_; }
  void stop();

 private:
  void run();

  const LinkIdentity& identity_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::vector<std::uint64_t> arrivals_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace tamrin::bench
