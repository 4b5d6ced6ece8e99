#pragma once

#include <asio.hpp>
#include <optional>
#include <thread>
#include <vector>

#include "usb/usb_link_manager.hpp"

namespace tamrin {

// A USB link manager's io_context, run by two worker threads from construction, and the sender
// the manager hands out.
class UsbManagerThreads {
 public:
  UsbManagerThreads() {
    for (int i = 0; i < 2; ++i)
      workers_.emplace_back([this] { io.run(); });
  }
  ~UsbManagerThreads() { stop(); }
  UsbManagerThreads(const UsbManagerThreads&) = delete;
  UsbManagerThreads& operator=(const UsbManagerThreads&) = delete;

  void start(UsbConfig config, UsbEventHandler handler) {
    sender = start_usb_link_manager(asio::make_strand(io), std::move(config), std::move(handler));
  }

  // Drops the sender and joins the workers; a second call does nothing.
  void stop() {
    sender.reset();
    work_.reset();
    // The manager's last steps (closing its sockets) run before the workers see no work left.
    for (std::thread& worker : workers_)
      worker.join();
    workers_.clear();
  }

  asio::io_context io;
  std::optional<UsbCommandSender> sender;

 private:
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{
      asio::make_work_guard(io)};
  std::vector<std::thread> workers_;
};

}  // namespace tamrin
