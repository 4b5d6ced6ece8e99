#pragma once

#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tamrin {

// Notices a pairing offer or an allow wait that went a whole minute without a single QUIC packet
// reaching the listener, and says that a firewall may be blocking the port. A firewall that
// drops the program's UDP (a network marked Public, a cancelled Windows prompt) gives no other
// sign: the iPad just never finds the computer.
class ReachWatch : public std::enable_shared_from_this<ReachWatch> {
 public:
  static constexpr std::chrono::seconds kWait{60};

  // `packets_received`: the listener's count of QUIC packets; `note`: where the line goes.
  ReachWatch(asio::any_io_executor executor, std::function<std::uint64_t()> packets_received,
             std::uint16_t port, std::function<void(const std::string&)> note,
             std::chrono::steady_clock::duration wait = kWait);

  // An offer or an allow wait is shown now: the minute starts again.
  void shown();

 private:
  asio::steady_timer timer_;
  const std::function<std::uint64_t()> packets_received_;
  const std::uint16_t port_;
  const std::function<void(const std::string&)> note_;
  const std::chrono::steady_clock::duration wait_;
};

// The line ReachWatch writes.
std::string firewall_hint_text(std::uint16_t port);

}  // namespace tamrin
