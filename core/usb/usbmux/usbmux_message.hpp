#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/bytes.hpp"
#include "core/result.hpp"
#include "core/usb/usbmux/usbmux_error.hpp"

namespace tamrin {

// The result code of a usbmuxd reply. 4 and 5 have no name of their own: they are Other.
struct UsbmuxReply {
  enum class Kind : std::uint8_t {
    Ok,
    BadCommand,
    BadDevice,
    ConnectionRefused,
    BadVersion,
    Other
  };

  Kind kind = Kind::Ok;
  // Other: the number as received.
  std::int64_t number = 0;

  static UsbmuxReply from_number(std::int64_t number);

  friend bool operator==(const UsbmuxReply&, const UsbmuxReply&) = default;
};

// "Ok", "ConnectionRefused", "Other(4)".
std::string display_text(const UsbmuxReply& reply);

// A device as usbmuxd describes it when it is attached.
struct UsbDevice {
  // usbmuxd's device number, 1 to 2147483647.
  std::uint32_t device_id = 0;
  std::optional<std::string> connection_type;
  std::optional<std::int64_t> product_id;
  std::optional<std::string> serial_number;

  friend bool operator==(const UsbDevice&, const UsbDevice&) = default;
};

// "UsbDevice { device_id: 3, connection_type: \"USB\", product_id: 4779, serial_number: absent }".
std::string debug_text(const UsbDevice& device);

// A decoded reply or notification.
struct UsbmuxMessage {
  struct Result {
    UsbmuxReply reply;
    std::int64_t number = 0;
    friend bool operator==(const Result&, const Result&) = default;
  };
  struct Attached {
    UsbDevice device;
    friend bool operator==(const Attached&, const Attached&) = default;
  };
  struct Detached {
    std::uint32_t device_id = 0;
    friend bool operator==(const Detached&, const Detached&) = default;
  };
  // Any other MessageType, the empty text included.
  struct Other {
    std::string message_type;
    friend bool operator==(const Other&, const Other&) = default;
  };

  std::variant<Result, Attached, Detached, Other> value;

  friend bool operator==(const UsbmuxMessage&, const UsbmuxMessage&) = default;
};

// The variant name and its data: "Attached(UsbDevice { ... })", "Detached { device_id: 4 }",
// "Other(\"Paired\")", "Result { reply: Ok, number: 0 }".
std::string debug_text(const UsbmuxMessage& message);

// A message body (a property list) to the message it carries.
tamrin::Result<UsbmuxMessage, UsbmuxError> decode_usbmux_body(ByteView body);

}  // namespace tamrin
