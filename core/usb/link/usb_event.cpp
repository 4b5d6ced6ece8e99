#include "core/usb/link/usb_event.hpp"

#include <fmt/format.h>

namespace tamrin {

namespace {

struct EventText {
  std::string operator()(const UsbEvent::Listening&) const { return "Listening"; }
  std::string operator()(const UsbEvent::ListenFailed& e) const {
    return fmt::format("ListenFailed {{ reason: \"{}\", retrying: {} }}", e.reason, e.retrying);
  }
  std::string operator()(const UsbEvent::DeviceAttached& e) const {
    return fmt::format("DeviceAttached({}, {})", debug_text(e.device), debug_text(e.verdict));
  }
  std::string operator()(const UsbEvent::DeviceDetached& e) const {
    return fmt::format("DeviceDetached {{ device_id: {} }}", e.device_id);
  }
  std::string operator()(const UsbEvent::ConnectFailed& e) const {
    return fmt::format("ConnectFailed {{ device_id: {}, reason: \"{}\", gave_up: {} }}",
                       e.device_id, e.reason, e.gave_up);
  }
  std::string operator()(const UsbEvent::Opened& e) const {
    return fmt::format("Opened({})", debug_text(e.id));
  }
  std::string operator()(const UsbEvent::Payload& e) const {
    return fmt::format("Payload {{ payload: {} bytes, from: {} }}", e.payload.size(),
                       debug_text(e.from));
  }
  std::string operator()(const UsbEvent::Closed& e) const {
    return fmt::format("Closed {{ id: {}, reason: \"{}\" }}", debug_text(e.id), e.reason);
  }
};

}  // namespace

std::string debug_text(const UsbEvent& event) {
  return std::visit(EventText{}, event.value);
}

}  // namespace tamrin
