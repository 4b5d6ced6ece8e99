#include "connector/host/host_usb_start.hpp"

#include <future>
#include <utility>

#include "usb/usb_link_manager.hpp"

namespace tamrin {

void start_host_usb(asio::io_context& io, UsbConfig config, const std::shared_ptr<Host>& host) {
  // The manager may report before its sender reaches the host; its first event waits for that,
  // so no command the host answers with is lost.
  auto attached = std::make_shared<std::promise<void>>();
  std::shared_future<void> ready = attached->get_future().share();
  std::weak_ptr<Host> weak = host;
  UsbCommandSender sender =
      start_usb_link_manager(io, std::move(config), [weak, ready](const UsbEvent& event) {
        ready.wait();
        if (std::shared_ptr<Host> live = weak.lock())
          live->on_usb_event(event);
      });
  host->attach_usb_commands(
      [sender](UsbCommand command) { return sender.send(std::move(command)); });
  attached->set_value();
}

}  // namespace tamrin
