#include "tools/tamrin-padsim/usbmux_bridge.hpp"

#include <string_view>
#include <utility>
#include <vector>

#include "core/usb/usbmux/device_filter.hpp"
#include "core/usb/usbmux/plist_writer.hpp"
#include "core/usb/usbmux/usbmux_request.hpp"
#include "core/wire/wire_writer.hpp"

namespace tamrin::padsim {
namespace {

// usbmuxd's answer when nothing listens on the iPad's port.
constexpr std::int64_t kConnectionRefused = 3;
constexpr std::int64_t kBadCommand = 1;
constexpr std::int64_t kBadDevice = 2;

Bytes message(std::uint32_t tag, std::string_view body) {
  Bytes bytes;
  put_u32(bytes, static_cast<std::uint32_t>(kUsbmuxHeaderSize + body.size()));
  put_u32(bytes, kUsbmuxVersion);
  put_u32(bytes, kUsbmuxPlistType);
  put_u32(bytes, tag);
  bytes.insert(bytes.end(), body.begin(), body.end());
  return bytes;
}

}  // namespace

Bytes usbmux_result(std::uint32_t tag, std::int64_t number) {
  const std::vector<PlistEntry> entries = {{"MessageType", std::string("Result")},
                                           {"Number", number}};
  return message(tag, write_plist(entries));
}

Bytes usbmux_attached(std::uint32_t device_id) {
  // The Properties dictionary nests, which the request writer does not do.
  const std::string id = std::to_string(device_id);
  const std::string body = std::string(kPlistPrologue) + "\t<key>DeviceID</key>\n\t<integer>" + id +
                           "</integer>\n\t<key>MessageType</key>\n\t<string>Attached</string>\n"
                           "\t<key>Properties</key>\n\t<dict>\n"
                           "\t\t<key>ConnectionType</key>\n\t\t<string>USB</string>\n"
                           "\t\t<key>DeviceID</key>\n\t\t<integer>" +
                           id + "</integer>\n\t\t<key>ProductID</key>\n\t\t<integer>" +
                           std::to_string(kIpadProductId) +
                           "</integer>\n\t\t<key>SerialNumber</key>\n\t\t<string>padsim-" + id +
                           "</string>\n\t</dict>\n</dict>\n</plist>\n";
  return message(0, body);
}

UsbmuxBridge::UsbmuxBridge(asio::io_context& io, StreamHandler on_stream)
    : server_(io,
              [this](const UsbmuxServer::ConnectionPtr& connection, const UsbmuxRequest& request,
                     ByteView leftover) { on_request(connection, request, leftover); }),
      on_stream_(std::move(on_stream)) {}

UsbmuxBridge::~UsbmuxBridge() = default;

Result<std::unique_ptr<UsbmuxBridge>, std::string> UsbmuxBridge::open(asio::io_context& io,
                                                                      std::uint16_t port,
                                                                      StreamHandler on_stream) {
  std::unique_ptr<UsbmuxBridge> bridge(new UsbmuxBridge(io, std::move(on_stream)));
  if (auto listening = bridge->server_.listen(port); !listening)
    return Err{listening.error()};
  return bridge;
}

Result<void, std::string> UsbmuxBridge::reopen() {
  server_.close();
  bridged_ = false;
  return server_.listen(server_.port());
}

void UsbmuxBridge::close() {
  server_.close();
}

void UsbmuxBridge::on_request(const UsbmuxServer::ConnectionPtr& connection,
                              const UsbmuxRequest& request, ByteView leftover) {
  if (request.type == "Listen") {
    if (on_listen_)
      on_listen_();
    server_.send(connection, usbmux_result(request.tag, 0));
    if (plugged_)
      server_.send(connection, usbmux_attached(kBridgedDeviceId));
    return;
  }
  if (request.type != "Connect") {
    server_.send(connection, usbmux_result(request.tag, kBadCommand));
    return;
  }
  if (!plugged_) {
    server_.send(connection, usbmux_result(request.tag, kBadDevice));
    return;
  }
  if (bridged_ || request.device_id != kBridgedDeviceId ||
      request.port_number != kSwappedIpadPort) {
    server_.send(connection, usbmux_result(request.tag, kConnectionRefused));
    return;
  }
  std::optional<asio::ip::tcp::socket> socket =
      server_.hand_over(connection, usbmux_result(request.tag, 0));
  if (!socket)
    return;
  bridged_ = true;
  on_stream_(std::move(*socket), Bytes(leftover.begin(), leftover.end()));
}

}  // namespace tamrin::padsim
