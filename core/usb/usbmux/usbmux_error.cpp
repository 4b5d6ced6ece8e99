#include "core/usb/usbmux/usbmux_error.hpp"

#include <fmt/format.h>

namespace tamrin {

std::string display_text(const UsbmuxError& error) {
  using Kind = UsbmuxError::Kind;
  switch (error.kind) {
    case Kind::BadLength:
      return fmt::format("BadLength({})", error.number);
    case Kind::BadVersion:
      return fmt::format("BadVersion({})", error.number);
    case Kind::BadMessageType:
      return fmt::format("BadMessageType({})", error.number);
    case Kind::NotAPlist:
      return "NotAPlist";
    case Kind::MissingKey:
      return fmt::format("MissingKey(\"{}\")", error.key);
    case Kind::BadValue:
      return fmt::format("BadValue(\"{}\")", error.key);
  }
  return "NotAPlist";
}

}  // namespace tamrin
