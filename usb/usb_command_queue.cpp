#include "usb/usb_command_queue.hpp"

#include <utility>
#include <variant>

namespace tamrin {

UsbCommandQueue::UsbCommandQueue(std::size_t capacity, std::function<void()> wake)
    : capacity_(capacity), wake_(std::move(wake)) {}

bool UsbCommandQueue::push(UsbCommand command) {
  std::unique_lock lock(mutex_);
  const bool is_send = std::holds_alternative<UsbCommand::Send>(command.value);
  if (closed_ || commands_.size() >= (is_send ? capacity_ : 2 * capacity_))
    return false;
  commands_.push_back(std::move(command));
  wake_if_idle(lock);
  return true;
}

std::vector<UsbCommand> UsbCommandQueue::take_all() {
  std::lock_guard lock(mutex_);
  wake_pending_ = false;
  std::vector<UsbCommand> taken(std::make_move_iterator(commands_.begin()),
                                std::make_move_iterator(commands_.end()));
  commands_.clear();
  return taken;
}

void UsbCommandQueue::senders_gone() {
  std::unique_lock lock(mutex_);
  senders_gone_ = true;
  wake_if_idle(lock);
}

bool UsbCommandQueue::has_senders() const {
  std::lock_guard lock(mutex_);
  return !senders_gone_;
}

void UsbCommandQueue::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  commands_.clear();
}

void UsbCommandQueue::wake_if_idle(std::unique_lock<std::mutex>& lock) {
  if (wake_pending_ || closed_)
    return;
  wake_pending_ = true;
  lock.unlock();
  wake_();
}

UsbCommandSender::UsbCommandSender(std::shared_ptr<UsbCommandQueue> queue)
    : handle_(std::make_shared<Handle>(std::move(queue))) {}

bool UsbCommandSender::send(UsbCommand command) const {
  return handle_->queue->push(std::move(command));
}

UsbCommandSender::Handle::~Handle() {
  queue->senders_gone();
}

}  // namespace tamrin
