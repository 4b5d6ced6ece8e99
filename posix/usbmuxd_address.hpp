#pragma once

#include <optional>
#include <string_view>

#include "connector/platform/tray_platform.hpp"
#include "usb/usb_config.hpp"

namespace tamrin {

// Debian's usbmuxd socket.
inline constexpr std::string_view kDebianUsbmuxdSocket = "/var/run/usbmuxd";

// Where usbmuxd listens, as libusbmuxd's clients are told on Linux by USBMUXD_SOCKET_ADDRESS:
// "UNIX:/path" or "ADDRESS:PORT" with a numeric IPv4 or [IPv6] address. Nothing for any other
// text.
std::optional<UsbmuxdAddress> parse_usbmuxd_address(std::string_view text);

// USBMUXD_SOCKET_ADDRESS when it is set and understood, else Debian's socket; a value that is not
// understood is ignored with a warning.
UsbmuxdChoice usbmuxd_address_from_environment();

}  // namespace tamrin
