#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "quic/connection_event.hpp"

namespace tamrin {

// A connection's event queue: filled from any thread, drained by the connection's own task.
// Bounded, and pushing never waits. A close that finds the queue full is still kept (in a slot
// of its own, first one wins), since losing it would leave a link open that its owner has
// already given up.
class EventQueue {
 public:
  explicit EventQueue(std::size_t capacity) : capacity_(capacity) {}

  // False when the event was dropped.
  bool push(ConnectionEvent event);
  // Everything queued, oldest first, the kept close last.
  std::vector<ConnectionEvent> take_all();

 private:
  const std::size_t capacity_;
  std::mutex mutex_;
  std::deque<ConnectionEvent> events_;
  std::optional<ConnectionEvent> overflow_close_;
};

}  // namespace tamrin
