/*
 * A bounded event queue guarded by a mutex. push appends while under capacity; otherwise it keeps
 * the first overflowing close in a slot of its own. take_all moves everything out, with that close
 * last.
 */
#include "quic/event_queue.hpp"

#include <utility>

namespace tamrin {

bool EventQueue::push(ConnectionEvent event) {
  std::lock_guard lock(mutex_);
  if (events_.size() < capacity_) {
    events_.push_back(std::move(event));
    return true;
  }
  // A second close that finds the queue full, with the slot already taken, is dropped and returns
  // false.
  if (std::holds_alternative<ConnectionEvent::CloseWith>(event.value) && !overflow_close_) {
    overflow_close_ = std::move(event);
    return true;
  }
  return false;
}

std::vector<ConnectionEvent> EventQueue::take_all() {
  std::lock_guard lock(mutex_);
  std::vector<ConnectionEvent> taken(std::make_move_iterator(events_.begin()),
                                     std::make_move_iterator(events_.end()));
  events_.clear();
  if (overflow_close_) {
    taken.push_back(std::move(*overflow_close_));
    overflow_close_.reset();
  }
  return taken;
}

}  // namespace tamrin
