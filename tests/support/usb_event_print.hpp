#pragma once

#include <ostream>

#include "core/usb/link/usb_event.hpp"

namespace tamrin {

// Readable test failures for events.
inline void PrintTo(const UsbEvent& event, std::ostream* out) {
  *out << debug_text(event);
}

}  // namespace tamrin
