#include "core/usb/usbmux/device_filter.hpp"

namespace tamrin {

std::string debug_text(DeviceVerdict verdict) {
  switch (verdict) {
    case DeviceVerdict::Accept:
      return "Accept";
    case DeviceVerdict::NotUsb:
      return "NotUsb";
    case DeviceVerdict::NotAnIPad:
      return "NotAnIPad";
  }
  return "Accept";
}

DeviceVerdict filter_device(const UsbDevice& device, const DeviceFilter& filter) {
  if (device.connection_type != "USB")
    return DeviceVerdict::NotUsb;
  if (filter.accept_any_product || device.product_id == kIpadProductId)
    return DeviceVerdict::Accept;
  return DeviceVerdict::NotAnIPad;
}

}  // namespace tamrin
