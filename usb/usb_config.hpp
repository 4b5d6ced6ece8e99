#pragma once

#include <asio.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "core/usb/usbmux/usbmux_request.hpp"

namespace tamrin {

// Where usbmuxd listens: a TCP address, or on Linux the path of its Unix socket
// (/var/run/usbmuxd).
struct UsbmuxdAddress {
  std::variant<asio::ip::tcp::endpoint, std::string> value{
      asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 27015)};
};

// "127.0.0.1:27015", or the socket path.
std::string display_text(const UsbmuxdAddress& address);

// Nanoseconds of the steady clock; the tray gives the host clock instead.
std::uint64_t steady_clock_ns();

// The USB link manager's settings; the defaults are the tray application's.
struct UsbConfig {
  std::optional<std::uint64_t> max_listen_attempts = 64;
  std::string prog_name{kUsbProgName};
  std::string client_version{kUsbClientVersion};
  UsbmuxdAddress usbmuxd_addr;
  std::function<std::uint64_t()> clock = steady_clock_ns;
  std::uint16_t ipad_port = kIpadPort;
  bool accept_any_product = false;
  bool auto_connect = true;
};

}  // namespace tamrin
