#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/bytes.hpp"
#include "core/wire/wire_writer.hpp"

namespace tamrin {

// A usbmuxd message as usbmuxd frames it, with every header field open to a test.
inline Bytes usbmux_message(std::uint32_t tag, std::string_view body, std::uint32_t version = 1,
                            std::uint32_t type = 8) {
  Bytes bytes;
  put_u32(bytes, static_cast<std::uint32_t>(body.size() + 16));
  put_u32(bytes, version);
  put_u32(bytes, type);
  put_u32(bytes, tag);
  bytes.insert(bytes.end(), body.begin(), body.end());
  return bytes;
}

// A property list whose root dictionary holds `entries` (XML text of key and value elements).
inline std::string plist_dict(std::string_view entries) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" +
         std::string(entries) + "</dict>\n</plist>\n";
}

inline std::string result_body(std::string_view number) {
  return plist_dict("<key>MessageType</key><string>Result</string><key>Number</key><integer>" +
                    std::string(number) + "</integer>");
}

// An Attached notification for `device_id` whose Properties dictionary holds `properties`.
inline std::string attached_body(std::string_view device_id, std::string_view properties) {
  return plist_dict("<key>DeviceID</key><integer>" + std::string(device_id) +
                    "</integer><key>MessageType</key><string>Attached</string>"
                    "<key>Properties</key><dict>" +
                    std::string(properties) + "</dict>");
}

// The properties usbmuxd reports for an iPad on the cable.
inline std::string ipad_properties(std::string_view device_id) {
  return "<key>ConnectionType</key><string>USB</string><key>DeviceID</key><integer>" +
         std::string(device_id) +
         "</integer><key>ProductID</key><integer>4779</integer>"
         "<key>SerialNumber</key><string>00008103-001</string>";
}

inline std::string detached_body(std::string_view device_id) {
  return plist_dict("<key>DeviceID</key><integer>" + std::string(device_id) +
                    "</integer><key>MessageType</key><string>Detached</string>");
}

}  // namespace tamrin
