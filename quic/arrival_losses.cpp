#include "quic/arrival_losses.hpp"

#include <fmt/format.h>

namespace tamrin {

std::string arrival_loss_text(std::uint64_t system, std::uint64_t inbox) {
  return fmt::format(
      "UDP datagrams lost on arrival: {} in the socket buffer, {} in a connection's inbox", system,
      inbox);
}

std::optional<std::string> ArrivalLossReport::update(std::uint64_t now, std::uint64_t system,
                                                     std::uint64_t inbox) {
  if (system <= system_ && inbox <= inbox_) {
    return std::nullopt;
  }
  if (last_line_at_ && now - *last_line_at_ < kInterval) {
    return std::nullopt;
  }
  last_line_at_ = now;
  system_ = system;
  inbox_ = inbox;
  return arrival_loss_text(system, inbox);
}

}  // namespace tamrin
