#include "connector/tray/reach_watch.hpp"

#include <fmt/format.h>

#include <utility>

namespace tamrin {

ReachWatch::ReachWatch(asio::any_io_executor executor,
                       std::function<std::uint64_t()> packets_received, std::uint16_t port,
                       std::function<void(const std::string&)> note,
                       std::chrono::steady_clock::duration wait)
    : timer_(std::move(executor)),
      packets_received_(std::move(packets_received)),
      port_(port),
      note_(std::move(note)),
      wait_(wait) {}

void ReachWatch::shown() {
  // On the timer's executor, so that the tray's thread and the timer never touch it at once.
  asio::dispatch(timer_.get_executor(), [self = shared_from_this()] {
    const std::uint64_t before = self->packets_received_();
    // Re-arming cancels the earlier wait.
    self->timer_.expires_after(self->wait_);
    self->timer_.async_wait([self, before](const asio::error_code& error) {
      if (!error && self->packets_received_() == before) {
        self->note_(firewall_hint_text(self->port_));
      }
    });
  });
}

std::string firewall_hint_text(std::uint16_t port) {
  return fmt::format(
      "no iPad has reached this computer in the minute since pairing began; a firewall may be "
      "blocking UDP {}",
      port);
}

}  // namespace tamrin
