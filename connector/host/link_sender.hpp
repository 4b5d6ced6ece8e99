#pragma once

#include <cstdint>

#include "core/bytes.hpp"
#include "core/wire/results.hpp"

namespace tamrin {

// How the host reaches live Wi-Fi sessions. The listener implements it by queueing events to
// the connection's task; both operations return at once and never wait for the session, and the
// host calls them only after it has let go of its lock.
class LinkSender {
 public:
  virtual ~LinkSender() = default;

  // One front-app frame for the iPad, sent as a Command record once the session is established
  // and discarded otherwise. Unknown connection numbers are ignored.
  virtual void send_command(std::uint64_t connection, Bytes payload) = 0;
  // Ends the session with a Goodbye of that reason, after anything sent before.
  virtual void close(std::uint64_t connection, GoodbyeReason reason) = 0;
};

}  // namespace tamrin
