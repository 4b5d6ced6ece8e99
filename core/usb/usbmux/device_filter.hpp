#pragma once

#include <cstdint>
#include <string>

#include "core/usb/usbmux/usbmux_message.hpp"

namespace tamrin {

// The product id under which usbmuxd reports iPads.
inline constexpr std::int64_t kIpadProductId = 4779;

struct DeviceFilter {
  // Off in the connector: only devices reporting kIpadProductId are used.
  bool accept_any_product = false;
};

enum class DeviceVerdict : std::uint8_t { Accept, NotUsb, NotAnIPad };

std::string debug_text(DeviceVerdict verdict);

// Devices attached over Wi-Fi sync (any connection type but "USB") are never used.
DeviceVerdict filter_device(const UsbDevice& device, const DeviceFilter& filter);

}  // namespace tamrin
