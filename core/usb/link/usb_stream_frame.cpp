#include "core/usb/link/usb_stream_frame.hpp"

#include <fmt/format.h>

namespace tamrin {

std::string display_text(const UsbFramingError& error) {
  switch (error.kind) {
    case UsbFramingError::Kind::ZeroLength:
      return "ZeroLength";
    case UsbFramingError::Kind::Oversize:
      return fmt::format("Oversize({})", error.length);
  }
  return "ZeroLength";
}

Bytes frame_usb_payload(ByteView payload) {
  Bytes frame;
  frame.reserve(payload.size() + 2);
  frame.push_back(static_cast<std::uint8_t>(payload.size() >> 8));
  frame.push_back(static_cast<std::uint8_t>(payload.size()));
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

UsbFrameSplitter::Output UsbFrameSplitter::push(ByteView bytes) {
  Output output;
  if (failed_)
    return output;
  pending_.insert(pending_.end(), bytes.begin(), bytes.end());
  std::size_t start = 0;
  while (pending_.size() - start >= 2) {
    const auto length = static_cast<std::uint16_t>((pending_[start] << 8) | pending_[start + 1]);
    if (length == 0 || length > kUsbFrameLimit) {
      failed_ = true;
      pending_.clear();
      output.error = length == 0 ? UsbFramingError{UsbFramingError::Kind::ZeroLength, 0}
                                 : UsbFramingError{UsbFramingError::Kind::Oversize, length};
      return output;
    }
    if (pending_.size() - start < 2u + length)
      break;
    output.payloads.emplace_back(
        pending_.begin() + static_cast<std::ptrdiff_t>(start + 2),
        pending_.begin() + static_cast<std::ptrdiff_t>(start + 2 + length));
    start += 2u + length;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(start));
  return output;
}

}  // namespace tamrin
