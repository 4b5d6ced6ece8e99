#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "core/bytes.hpp"

namespace tamrin {

// The largest frame payload either side of an iPad stream may send.
inline constexpr std::size_t kUsbFrameLimit = 288;

// Why an iPad stream could not be cut into frames; final for the link.
struct UsbFramingError {
  enum class Kind : std::uint8_t { ZeroLength, Oversize };

  Kind kind = Kind::ZeroLength;
  // Oversize: the announced length.
  std::uint16_t length = 0;

  friend bool operator==(const UsbFramingError&, const UsbFramingError&) = default;
};

// "ZeroLength", "Oversize(289)".
std::string display_text(const UsbFramingError& error);

// A payload of 1 to 288 bytes behind its two-byte big-endian length.
Bytes frame_usb_payload(ByteView payload);

// Cuts an iPad stream into frame payloads. At most one frame's bytes wait for the next chunk.
class UsbFrameSplitter {
 public:
  struct Output {
    std::vector<Bytes> payloads;
    // Set when the stream broke the framing; the payloads before the fault are still valid and
    // nothing more is read.
    std::variant<std::monostate, UsbFramingError> error;
  };

  Output push(ByteView bytes);

 private:
  Bytes pending_;
  bool failed_ = false;
};

}  // namespace tamrin
