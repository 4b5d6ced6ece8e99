#pragma once

#include <optional>
#include <string_view>

#include "usb/usb_config.hpp"

namespace tamrin {

// Debian's usbmuxd socket.
inline constexpr std::string_view kDebianUsbmuxdSocket = "/var/run/usbmuxd";

// Where usbmuxd listens, as libusbmuxd's clients are told on Linux by USBMUXD_SOCKET_ADDRESS:
// "UNIX:/path" or "ADDRESS:PORT" with a numeric IPv4 or [IPv6] address. Nothing for any other
// text.
std::optional<UsbmuxdAddress> parse_usbmuxd_address(std::string_view text);

// USBMUXD_SOCKET_ADDRESS when it is set and understood (a value that is not is logged and
// ignored), else Debian's socket.
UsbmuxdAddress usbmuxd_address_from_environment();

}  // namespace tamrin
