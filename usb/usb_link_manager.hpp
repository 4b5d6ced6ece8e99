#pragma once

#include <asio.hpp>
#include <functional>

#include "core/usb/link/usb_event.hpp"
#include "usb/usb_command_queue.hpp"
#include "usb/usb_config.hpp"

namespace tamrin {

// Called on the manager's task, once per event, in order; the manager goes on when it returns.
using UsbEventHandler = std::function<void(const UsbEvent&)>;

// Room in the host's command queue and in the readers' input queue.
inline constexpr std::size_t kUsbCommandQueueCapacity = 256;
inline constexpr std::size_t kUsbInputQueueCapacity = 64;

// Starts the USB link manager on `strand`, which the handler shares: it keeps the listen connection
// to usbmuxd, connects to every iPad plugged in, and reports to `handler`. The first listen attempt
// is made at once. The manager stops when every copy of the returned sender has been dropped.
UsbCommandSender start_usb_link_manager(asio::strand<asio::io_context::executor_type> strand,
                                        UsbConfig config, UsbEventHandler handler);

}  // namespace tamrin
