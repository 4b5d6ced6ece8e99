#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace tamrin {

// One connection to one iPad over the cable: usbmuxd's device number and the manager's serial,
// which grows with every connection, so two connections never share an id.
struct UsbLinkId {
  std::uint64_t device_id = 0;
  std::uint64_t serial = 0;

  friend bool operator==(const UsbLinkId&, const UsbLinkId&) = default;
};

// "USB device 3 #12", as log lines show it.
std::string display_text(const UsbLinkId& id);
// "UsbLinkId { device_id: 3, serial: 12 }".
std::string debug_text(const UsbLinkId& id);

}  // namespace tamrin

template <>
struct std::hash<tamrin::UsbLinkId> {
  std::size_t operator()(const tamrin::UsbLinkId& id) const noexcept {
    // Serials are unique per connection already; mixing the device in keeps ids of different
    // devices apart.
    return std::hash<std::uint64_t>{}(id.serial * 0x9E3779B97F4A7C15ull ^ id.device_id);
  }
};
