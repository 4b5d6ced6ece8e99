#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tamrin {

// "UDP datagrams lost on arrival: {system} in the socket buffer, {inbox} in a connection's inbox".
std::string arrival_loss_text(std::uint64_t system, std::uint64_t inbox);

// When the listener tells the log that datagrams were lost on arrival. A user whose pen skipped
// finds the cause while it happens, not only once the connector stops; a line comes when the
// counts have grown, at most one a minute, so that a flood cannot rotate the log away. No clock:
// the time is handed in.
class ArrivalLossReport {
 public:
  static constexpr std::uint64_t kInterval = 60'000'000'000;

  // The counts since the socket opened, as they stand at `now` (nanoseconds of a steady clock);
  // the line to write, when one is due.
  std::optional<std::string> update(std::uint64_t now, std::uint64_t system, std::uint64_t inbox);

 private:
  std::optional<std::uint64_t> last_line_at_;
  // The counts the last line gave.
  std::uint64_t system_ = 0;
  std::uint64_t inbox_ = 0;
};

}  // namespace tamrin
