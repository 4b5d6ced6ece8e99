#include "core/usb/link/usb_stream_close.hpp"

#include <fmt/format.h>

namespace tamrin {

std::string display_text(const UsbStreamClose& reason) {
  switch (reason.kind) {
    case UsbStreamClose::Kind::NotHello:
      return "NotHello";
    case UsbStreamClose::Kind::WrongRole:
      return "WrongRole";
    case UsbStreamClose::Kind::VersionMismatch:
      return fmt::format("VersionMismatch {{ peer: {} }}", reason.peer);
    case UsbStreamClose::Kind::DuplicateHello:
      return "DuplicateHello";
    case UsbStreamClose::Kind::HelloTimeout:
      return "HelloTimeout";
    case UsbStreamClose::Kind::Framing:
      return fmt::format("Framing({})", display_text(reason.framing));
  }
  return "NotHello";
}

}  // namespace tamrin
