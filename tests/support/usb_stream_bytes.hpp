#pragma once

#include <cstdint>
#include <initializer_list>

#include "core/bytes.hpp"

namespace tamrin {

// One frame of an iPad stream, written out byte by byte: the big-endian length, then `payload`.
inline Bytes usb_frame(const Bytes& payload) {
  Bytes frame{static_cast<std::uint8_t>(payload.size() >> 8),
              static_cast<std::uint8_t>(payload.size())};
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

// The hello payload as an iPad writes it: "LNTH" as a little-endian number, the version, the
// role, the reserved byte.
inline Bytes usb_hello_payload(std::uint16_t version = 2, std::uint8_t role = 1,
                               std::uint8_t reserved = 0) {
  return Bytes{0x48,
               0x54,
               0x4E,
               0x4C,
               static_cast<std::uint8_t>(version),
               static_cast<std::uint8_t>(version >> 8),
               role,
               reserved};
}

inline const Bytes kUsbKeepAlivePayload{0x4B, 0x54, 0x4E, 0x4C};

// The connector's hello and keep-alive as they appear on the wire.
inline const Bytes kConnectorHelloFrame{0x00, 0x08, 0x48, 0x54, 0x4E, 0x4C, 0x02, 0x00, 0x02, 0x00};
inline const Bytes kKeepAliveFrame{0x00, 0x04, 0x4B, 0x54, 0x4E, 0x4C};

inline Bytes joined(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

}  // namespace tamrin
