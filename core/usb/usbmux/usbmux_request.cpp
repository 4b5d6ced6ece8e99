#include "core/usb/usbmux/usbmux_request.hpp"

#include <string>

#include "core/usb/usbmux/plist_writer.hpp"
#include "core/usb/usbmux/usbmux_header.hpp"

namespace tamrin {

namespace {

Bytes framed(std::uint32_t tag, const std::string& body) {
  return frame_usbmux_message(tag,
                              {reinterpret_cast<const std::uint8_t*>(body.data()), body.size()});
}

}  // namespace

Bytes build_listen(std::string_view client_version, std::string_view prog_name) {
  const PlistEntry entries[] = {
      {"ClientVersionString", std::string(client_version)},
      {"MessageType", std::string("Listen")},
      {"ProgName", std::string(prog_name)},
  };
  return framed(kListenTag, write_plist(entries));
}

Bytes build_connect(std::uint32_t device_id, std::uint16_t ipad_port,
                    std::string_view client_version, std::string_view prog_name) {
  const auto swapped = static_cast<std::uint16_t>((ipad_port >> 8) | (ipad_port << 8));
  const PlistEntry entries[] = {
      {"ClientVersionString", std::string(client_version)},
      {"DeviceID", std::int64_t{device_id}},
      {"MessageType", std::string("Connect")},
      {"PortNumber", std::int64_t{swapped}},
      {"ProgName", std::string(prog_name)},
  };
  return framed(kConnectTag, write_plist(entries));
}

}  // namespace tamrin
