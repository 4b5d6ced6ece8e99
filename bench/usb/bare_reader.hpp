#pragma once

#include <asio.hpp>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include "core/bytes.hpp"

namespace tamrin::bench {

// The floor to compare the connector's cable path with: a bare usbmuxd client on its own thread
// that asks the stand-in for the iPad's port as the USB link manager does, and then only cuts the
// stream into frames and notes when each arrives, by the sample number inside, on the monotonic
// clock. No hello, no authentication, no host.
class BareReader {
 public:
  BareReader(std::uint16_t usbmuxd_port, std::size_t capacity);
  ~BareReader();
  BareReader(const BareReader&) = delete;
  BareReader& operator=(const BareReader&) = delete;

  // How many samples have arrived; read from any thread while they come.
  std::size_t reached() const { return reached_.load(std::memory_order_acquire); }
  // Arrival times by sample number; 0 where none arrived. Read after stop().
  const std::vector<std::uint64_t>& arrivals() const { return arrivals_; }
  void stop();

 private:
  void run(std::uint16_t usbmuxd_port);
  void take(const Bytes& payload, std::uint64_t now);

  asio::io_context io_;
  asio::ip::tcp::socket socket_{io_};
  std::vector<std::uint64_t> arrivals_;
  std::atomic<std::size_t> reached_{0};
  std::thread thread_;
};

}  // namespace tamrin::bench
