#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "core/bytes.hpp"
#include "core/receiver/usb_link_id.hpp"
#include "core/usb/usbmux/device_filter.hpp"
#include "core/usb/usbmux/usbmux_message.hpp"

namespace tamrin {

// What the USB link manager reports to the host, one at a time, in the order they arise.
struct UsbEvent {
  struct Listening {
    friend bool operator==(const Listening&, const Listening&) = default;
  };
  struct ListenFailed {
    std::string reason;
    bool retrying = false;
    friend bool operator==(const ListenFailed&, const ListenFailed&) = default;
  };
  struct DeviceAttached {
    UsbDevice device;
    DeviceVerdict verdict = DeviceVerdict::Accept;
    friend bool operator==(const DeviceAttached&, const DeviceAttached&) = default;
  };
  struct DeviceDetached {
    std::uint32_t device_id = 0;
    friend bool operator==(const DeviceDetached&, const DeviceDetached&) = default;
  };
  struct ConnectFailed {
    std::uint32_t device_id = 0;
    std::string reason;
    bool gave_up = false;
    friend bool operator==(const ConnectFailed&, const ConnectFailed&) = default;
  };
  struct Opened {
    UsbLinkId id;
    friend bool operator==(const Opened&, const Opened&) = default;
  };
  struct Payload {
    Bytes payload;
    UsbLinkId from;
    friend bool operator==(const Payload&, const Payload&) = default;
  };
  struct Closed {
    UsbLinkId id;
    std::string reason;
    friend bool operator==(const Closed&, const Closed&) = default;
  };

  std::variant<Listening, ListenFailed, DeviceAttached, DeviceDetached, ConnectFailed, Opened,
               Payload, Closed>
      value;

  friend bool operator==(const UsbEvent&, const UsbEvent&) = default;
};

// The variant name and its fields, for debug log lines and test failures.
std::string debug_text(const UsbEvent& event);

}  // namespace tamrin
