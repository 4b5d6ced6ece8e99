/*
 * Formats a UsbLinkId for logs and for debugging; the doubled braces print literal braces.
 */
#include "core/receiver/usb_link_id.hpp"

#include <fmt/format.h>

namespace tamrin {

std::string display_text(const UsbLinkId& id) {
  return fmt::format("USB device {} #{}", id.device_id, id.serial);
}

std::string debug_text(const UsbLinkId& id) {
  return fmt::format("UsbLinkId {{ device_id: {}, serial: {} }}", id.device_id, id.serial);
}

}  // namespace tamrin
