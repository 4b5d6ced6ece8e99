#pragma once

#include <cstdint>
#include <optional>

#include "core/bytes.hpp"
#include "core/usb/link/usb_stream_close.hpp"

namespace tamrin {

// "LNTH" and "LNTK" read as big-endian numbers, written little-endian.
inline constexpr std::uint32_t kUsbHelloMagic = 0x4C4E5448;
inline constexpr std::uint32_t kUsbKeepAliveMagic = 0x4C4E544B;
inline constexpr std::uint16_t kUsbStreamVersion = 2;
inline constexpr std::uint8_t kUsbIpadRole = 1;
inline constexpr std::uint8_t kUsbConnectorRole = 2;

// The connector's hello as one frame: 00 08 48 54 4E 4C 02 00 02 00.
Bytes usb_hello_frame();
// The keep-alive as one frame: 00 04 4B 54 4E 4C.
Bytes usb_keepalive_frame();

// The iPad's hello payload: nothing when it is acceptable, else why the stream must close.
std::optional<UsbStreamClose> check_usb_hello(ByteView payload);

// What an established stream's frame carries.
enum class UsbFrameKind : std::uint8_t { Payload, KeepAlive, DuplicateHello };
UsbFrameKind classify_usb_frame(ByteView payload);

}  // namespace tamrin
