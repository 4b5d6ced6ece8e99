#pragma once

#include <string>
#include <variant>
#include <vector>

#include "core/bytes.hpp"
#include "core/receiver/usb_link_id.hpp"

namespace tamrin {

// What the host asks of the USB link manager.
struct UsbCommand {
  // Queue the payloads as frames on the link, all or none.
  struct Send {
    UsbLinkId link;
    std::vector<Bytes> payloads;
  };
  // Close the link and connect to the iPad again.
  struct Close {
    UsbLinkId link;
    std::string text;
  };
  // Close the link and count a refusal against the iPad.
  struct Refuse {
    UsbLinkId link;
    std::string text;
  };
  // The computer is back from sleep or a locked desktop: a manager that gave up on usbmuxd tries
  // again now rather than at its next slow attempt.
  struct ListenAgain {};

  std::variant<Send, Close, Refuse, ListenAgain> value;
};

}  // namespace tamrin
