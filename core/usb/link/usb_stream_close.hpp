#pragma once

#include <cstdint>
#include <string>

#include "core/usb/link/usb_stream_frame.hpp"

namespace tamrin {

// Why the manager ends an iPad stream on its own account.
struct UsbStreamClose {
  enum class Kind : std::uint8_t {
    NotHello,
    WrongRole,
    VersionMismatch,
    DuplicateHello,
    HelloTimeout,
    Framing,
  };

  Kind kind = Kind::NotHello;
  // VersionMismatch: the iPad's version.
  std::uint16_t peer = 0;
  // Framing: what broke.
  UsbFramingError framing;

  friend bool operator==(const UsbStreamClose&, const UsbStreamClose&) = default;
};

// "HelloTimeout", "VersionMismatch { peer: 3 }", "Framing(Oversize(289))".
std::string display_text(const UsbStreamClose& reason);

}  // namespace tamrin
