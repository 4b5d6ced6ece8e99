#include "tools/tamrin-padsim/usbmux_bridge.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "core/usb/usbmux/device_filter.hpp"
#include "core/usb/usbmux/plist_reader.hpp"
#include "core/usb/usbmux/plist_value.hpp"
#include "core/usb/usbmux/plist_writer.hpp"
#include "core/usb/usbmux/usbmux_request.hpp"
#include "core/wire/wire_writer.hpp"

namespace tamrin::padsim {
namespace {

// usbmuxd reads the port in network byte order, so the connector sends it swapped.
constexpr std::int64_t kSwappedIpadPort = ((kIpadPort & 0xFF) << 8) | (kIpadPort >> 8);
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

const std::int64_t* integer_entry(const PlistDict& dict, std::string_view key) {
  const PlistValue* value = find_entry(dict, key);
  return value ? std::get_if<std::int64_t>(&value->value) : nullptr;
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

struct UsbmuxBridge::Client {
  explicit Client(asio::ip::tcp::socket socket) : socket(std::move(socket)) {}

  asio::ip::tcp::socket socket;
  std::array<std::uint8_t, 4096> buffer{};
  UsbmuxDecoder decoder;
};

UsbmuxBridge::UsbmuxBridge(asio::io_context& io, StreamHandler on_stream)
    : acceptor_(io), on_stream_(std::move(on_stream)) {}

UsbmuxBridge::~UsbmuxBridge() {
  close();
}

Result<std::unique_ptr<UsbmuxBridge>, std::string> UsbmuxBridge::open(asio::io_context& io,
                                                                      std::uint16_t port,
                                                                      StreamHandler on_stream) {
  std::unique_ptr<UsbmuxBridge> bridge(new UsbmuxBridge(io, std::move(on_stream)));
  if (auto listening = bridge->listen(port); !listening)
    return Err{listening.error()};
  return bridge;
}

Result<void, std::string> UsbmuxBridge::listen(std::uint16_t port) {
  asio::error_code error;
  const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  acceptor_.open(endpoint.protocol(), error);
  if (!error)
    acceptor_.set_option(asio::socket_base::reuse_address(true), error);
  if (!error)
    acceptor_.bind(endpoint, error);
  if (!error)
    acceptor_.listen(asio::socket_base::max_listen_connections, error);
  if (error) {
    asio::error_code ignored;
    acceptor_.close(ignored);
    return Err{"cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + error.message()};
  }
  port_ = acceptor_.local_endpoint(error).port();
  accept();
  return {};
}

Result<void, std::string> UsbmuxBridge::reopen() {
  close();
  bridged_ = false;
  return listen(port_);
}

void UsbmuxBridge::close() {
  asio::error_code ignored;
  acceptor_.close(ignored);
  for (const auto& client : clients_)
    client->socket.close(ignored);
  clients_.clear();
}

void UsbmuxBridge::accept() {
  acceptor_.async_accept([this](const asio::error_code& error, asio::ip::tcp::socket socket) {
    if (error)
      return;
    asio::error_code ignored;
    socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    auto client = std::make_shared<Client>(std::move(socket));
    clients_.push_back(client);
    read(client);
    accept();
  });
}

void UsbmuxBridge::read(const std::shared_ptr<Client>& client) {
  client->socket.async_read_some(
      asio::buffer(client->buffer), [this, client](const asio::error_code& error, std::size_t n) {
        if (std::find(clients_.begin(), clients_.end(), client) == clients_.end())
          return;
        if (error) {
          std::erase(clients_, client);
          return;
        }
        ByteView input(client->buffer.data(), n);
        while (!input.empty()) {
          UsbmuxDecoder::Step step = client->decoder.advance(input);
          input = input.subspan(step.consumed);
          if (step.error) {
            std::erase(clients_, client);
            return;
          }
          if (step.frame && !on_request(client, *step.frame, Bytes(input.begin(), input.end())))
            return;
        }
        read(client);
      });
}

bool UsbmuxBridge::on_request(const std::shared_ptr<Client>& client, const UsbmuxFrame& frame,
                              Bytes leftover) {
  const auto plist = read_plist(
      std::string_view(reinterpret_cast<const char*>(frame.body.data()), frame.body.size()));
  const auto* dict = plist ? std::get_if<PlistDict>(&plist->value) : nullptr;
  const PlistValue* type = dict ? find_entry(*dict, "MessageType") : nullptr;
  const auto* type_text = type ? std::get_if<std::string>(&type->value) : nullptr;
  if (type_text && *type_text == "Listen") {
    if (on_listen_)
      on_listen_();
    write(client, usbmux_result(frame.tag, 0));
    if (plugged_)
      write(client, usbmux_attached(kBridgedDeviceId));
    return true;
  }
  if (!type_text || *type_text != "Connect") {
    write(client, usbmux_result(frame.tag, kBadCommand));
    return true;
  }
  if (!plugged_) {
    write(client, usbmux_result(frame.tag, kBadDevice));
    return true;
  }
  const std::int64_t* device = integer_entry(*dict, "DeviceID");
  const std::int64_t* port = integer_entry(*dict, "PortNumber");
  if (bridged_ || !device || *device != kBridgedDeviceId || !port || *port != kSwappedIpadPort) {
    write(client, usbmux_result(frame.tag, kConnectionRefused));
    return true;
  }
  // The Result goes out whole before the stream changes hands, so nothing can overtake it.
  const Bytes result = usbmux_result(frame.tag, 0);
  asio::error_code error;
  asio::write(client->socket, asio::buffer(result), error);
  std::erase(clients_, client);
  if (error)
    return false;
  bridged_ = true;
  on_stream_(std::move(client->socket), std::move(leftover));
  return false;
}

void UsbmuxBridge::write(const std::shared_ptr<Client>& client, Bytes bytes) {
  auto shared = std::make_shared<Bytes>(std::move(bytes));
  asio::async_write(client->socket, asio::buffer(*shared),
                    [client, shared](const asio::error_code&, std::size_t) {});
}

}  // namespace tamrin::padsim
