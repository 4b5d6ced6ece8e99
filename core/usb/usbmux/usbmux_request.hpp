#pragma once

#include <cstdint>
#include <string_view>

#include "core/bytes.hpp"

namespace tamrin {

// What the tray application sends in both requests, and the port the iPad app listens on.
inline constexpr std::string_view kUsbClientVersion = "lintra-usb-1";
inline constexpr std::string_view kUsbProgName = "Tamrin";
inline constexpr std::uint16_t kIpadPort = 47281;

// The complete Listen message (header and property list), tag 1.
Bytes build_listen(std::string_view client_version, std::string_view prog_name);

// The complete Connect message, tag 2. usbmuxd reads PortNumber in network byte order, so the
// port goes out with its two bytes swapped: 47281 (0xB8B1) is sent as 45496 (0xB1B8).
Bytes build_connect(std::uint32_t device_id, std::uint16_t ipad_port,
                    std::string_view client_version, std::string_view prog_name);

}  // namespace tamrin
