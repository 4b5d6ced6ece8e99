#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/bytes.hpp"
#include "core/usb/usbmux/usbmux_error.hpp"

namespace tamrin {

inline constexpr std::size_t kUsbmuxHeaderSize = 16;
// The largest message either side accepts, header included.
inline constexpr std::uint32_t kUsbmuxMessageLimit = 65536;
inline constexpr std::uint32_t kUsbmuxVersion = 1;
inline constexpr std::uint32_t kUsbmuxPlistType = 8;
inline constexpr std::uint32_t kListenTag = 1;
inline constexpr std::uint32_t kConnectTag = 2;

// One message's body and the tag of the request it answers.
struct UsbmuxFrame {
  Bytes body;
  std::uint32_t tag = 0;

  friend bool operator==(const UsbmuxFrame&, const UsbmuxFrame&) = default;
};

// The 16-byte header (length, version 1, type 8, tag; little-endian) followed by `body`.
Bytes frame_usbmux_message(std::uint32_t tag, ByteView body);

// Cuts a byte stream into usbmuxd messages. It stops at the end of each message, so a caller that
// wants only the first one (the Connect reply) knows where the bytes after it begin. The header is
// checked before any body byte is buffered, so at most 65536 bytes are ever held.
class UsbmuxDecoder {
 public:
  struct Step {
    // Input bytes taken by this step.
    std::size_t consumed = 0;
    std::optional<UsbmuxFrame> frame;
    // A header fault; the decoder must not be used again.
    std::optional<UsbmuxError> error;
  };

  // Takes bytes from `input` up to the end of the next complete message, or all of them when they
  // do not complete one.
  Step advance(ByteView input);

 private:
  std::array<std::uint8_t, kUsbmuxHeaderSize> header_{};
  std::size_t header_filled_ = 0;
  std::size_t body_length_ = 0;
  std::uint32_t tag_ = 0;
  Bytes body_;
};

}  // namespace tamrin
