#include "core/usb/link/usb_hello.hpp"

#include "core/usb/link/usb_stream_frame.hpp"
#include "core/wire/wire_writer.hpp"

namespace tamrin {

namespace {

std::uint32_t read_le32(ByteView bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

UsbStreamClose close_with(UsbStreamClose::Kind kind) {
  return UsbStreamClose{kind, 0, {}};
}

}  // namespace

Bytes usb_hello_frame() {
  Bytes payload;
  put_u32(payload, kUsbHelloMagic);
  put_u16(payload, kUsbStreamVersion);
  payload.push_back(kUsbConnectorRole);
  payload.push_back(0);
  return frame_usb_payload(payload);
}

Bytes usb_keepalive_frame() {
  Bytes payload;
  put_u32(payload, kUsbKeepAliveMagic);
  return frame_usb_payload(payload);
}

std::optional<UsbStreamClose> check_usb_hello(ByteView payload) {
  if (payload.size() != 8 || read_le32(payload) != kUsbHelloMagic || payload[7] != 0 ||
      (payload[6] != kUsbIpadRole && payload[6] != kUsbConnectorRole))
    return close_with(UsbStreamClose::Kind::NotHello);
  if (payload[6] == kUsbConnectorRole)
    return close_with(UsbStreamClose::Kind::WrongRole);
  const auto version = static_cast<std::uint16_t>(payload[4] | payload[5] << 8);
  if (version != kUsbStreamVersion)
    return UsbStreamClose{UsbStreamClose::Kind::VersionMismatch, version, {}};
  return std::nullopt;
}

UsbFrameKind classify_usb_frame(ByteView payload) {
  if (payload.size() >= 4 && read_le32(payload) == kUsbHelloMagic)
    return UsbFrameKind::DuplicateHello;
  if (payload.size() == 4 && read_le32(payload) == kUsbKeepAliveMagic)
    return UsbFrameKind::KeepAlive;
  return UsbFrameKind::Payload;
}

}  // namespace tamrin
