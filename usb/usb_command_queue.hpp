#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "core/usb/link/usb_command.hpp"

namespace tamrin {

// The host's commands on their way to the USB link manager: filled from any thread, drained by
// the manager's task. Bounded, and pushing never waits. Sends fill at most `capacity` places;
// a Close or Refuse finds as many again of its own, so a burst of Sends never costs a link its
// end, which would leave a link the host has forgotten open. The host ends each link it knows at
// most once, so the ends' room is never used up while the manager runs.
class UsbCommandQueue {
 public:
  // `wake` asks the manager to drain; called outside the lock, at most once per drain.
  UsbCommandQueue(std::size_t capacity, std::function<void()> wake);

  // False when the command's room is full or the manager has stopped.
  bool push(UsbCommand command);
  // Everything queued, oldest first.
  std::vector<UsbCommand> take_all();
  // The last sender has gone: the manager is woken to stop.
  void senders_gone();
  bool has_senders() const;
  // The manager has stopped: nothing more is queued.
  void close();

 private:
  void wake_if_idle(std::unique_lock<std::mutex>& lock);

  const std::size_t capacity_;
  const std::function<void()> wake_;
  mutable std::mutex mutex_;
  std::deque<UsbCommand> commands_;
  bool wake_pending_ = false;
  bool senders_gone_ = false;
  bool closed_ = false;
};

// The host's handle on the manager. Copies share one queue; when every copy has been dropped,
// the manager stops.
class UsbCommandSender {
 public:
  explicit UsbCommandSender(std::shared_ptr<UsbCommandQueue> queue);

  // Queues without waiting; false when the command was dropped (a Send with 256 commands
  // waiting, or the manager stopped).
  bool send(UsbCommand command) const;

 private:
  // Shared by the copies; tells the queue when the last one goes.
  struct Handle {
    explicit Handle(std::shared_ptr<UsbCommandQueue> queue) : queue(std::move(queue)) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle();

    const std::shared_ptr<UsbCommandQueue> queue;
  };

  std::shared_ptr<Handle> handle_;
};

}  // namespace tamrin
