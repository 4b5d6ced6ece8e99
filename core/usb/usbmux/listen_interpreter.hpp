#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "core/bytes.hpp"
#include "core/usb/usbmux/usbmux_header.hpp"
#include "core/usb/usbmux/usbmux_message.hpp"

namespace tamrin {

// What the listen connection reports.
struct ListenEvent {
  // usbmuxd took the Listen request.
  struct Accepted {
    friend bool operator==(const Accepted&, const Accepted&) = default;
  };
  // Device notifications pass through as usbmuxd sent them.
  using Attached = UsbmuxMessage::Attached;
  using Detached = UsbmuxMessage::Detached;
  // The connection is of no further use; always the last event.
  struct Failed {
    std::string reason;
    friend bool operator==(const Failed&, const Failed&) = default;
  };

  std::variant<Accepted, Attached, Detached, Failed> value;

  friend bool operator==(const ListenEvent&, const ListenEvent&) = default;
};

// Reads what arrives on the listen connection: first the Listen result, then device
// notifications.
class ListenInterpreter {
 public:
  // The events that `bytes` complete, in order. Nothing once a failure has been reported.
  std::vector<ListenEvent> push(ByteView bytes);

 private:
  enum class State : std::uint8_t { WaitingForResult, Listening, Finished };

  std::optional<ListenEvent> interpret(const UsbmuxFrame& frame);

  State state_ = State::WaitingForResult;
  UsbmuxDecoder decoder_;
};

}  // namespace tamrin
