#pragma once

#include <asio.hpp>
#include <memory>

#include "connector/host/host.hpp"
#include "usb/usb_config.hpp"

namespace tamrin {

// Starts the USB link manager on `io` for `host`, which must already have its identity and trust
// state (attach_usb): the manager's events go to the host's USB handler and the host's commands
// to the manager's queue. The manager runs until the host lets go of its commands
// (attach_usb_commands(nullptr)); it holds the host only weakly.
void start_host_usb(asio::io_context& io, UsbConfig config, const std::shared_ptr<Host>& host);

}  // namespace tamrin
