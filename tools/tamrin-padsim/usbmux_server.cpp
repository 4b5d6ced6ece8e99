#include "tools/tamrin-padsim/usbmux_server.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "core/usb/usbmux/plist_reader.hpp"
#include "core/usb/usbmux/plist_value.hpp"

namespace tamrin::padsim {
namespace {

std::optional<std::int64_t> integer_entry(const PlistDict& dict, std::string_view key) {
  const PlistValue* value = find_entry(dict, key);
  const auto* number = value ? std::get_if<std::int64_t>(&value->value) : nullptr;
  return number ? std::optional(*number) : std::nullopt;
}

UsbmuxRequest read_request(const UsbmuxFrame& frame) {
  UsbmuxRequest request;
  request.tag = frame.tag;
  const auto plist = read_plist(
      std::string_view(reinterpret_cast<const char*>(frame.body.data()), frame.body.size()));
  const auto* dict = plist ? std::get_if<PlistDict>(&plist->value) : nullptr;
  if (!dict)
    return request;
  const PlistValue* type = find_entry(*dict, "MessageType");
  if (const auto* text = type ? std::get_if<std::string>(&type->value) : nullptr)
    request.type = *text;
  request.device_id = integer_entry(*dict, "DeviceID");
  request.port_number = integer_entry(*dict, "PortNumber");
  return request;
}

}  // namespace

struct UsbmuxServer::Connection {
  explicit Connection(asio::ip::tcp::socket socket) : socket(std::move(socket)) {}

  asio::ip::tcp::socket socket;
  std::array<std::uint8_t, 4096> buffer{};
  UsbmuxDecoder decoder;
  bool listening = false;
};

UsbmuxServer::UsbmuxServer(asio::io_context& io, RequestHandler on_request)
    : acceptor_(io), on_request_(std::move(on_request)) {}

UsbmuxServer::~UsbmuxServer() {
  close();
}

Result<void, std::string> UsbmuxServer::listen(std::uint16_t port) {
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

void UsbmuxServer::close() {
  asio::error_code ignored;
  acceptor_.close(ignored);
  for (const auto& connection : connections_)
    connection->socket.close(ignored);
  connections_.clear();
}

void UsbmuxServer::accept() {
  acceptor_.async_accept([this](const asio::error_code& error, asio::ip::tcp::socket socket) {
    if (error)
      return;
    asio::error_code ignored;
    socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    auto connection = std::make_shared<Connection>(std::move(socket));
    connections_.push_back(connection);
    read(connection);
    accept();
  });
}

bool UsbmuxServer::serves(const ConnectionPtr& connection) const {
  return std::find(connections_.begin(), connections_.end(), connection) != connections_.end();
}

void UsbmuxServer::read(const ConnectionPtr& connection) {
  connection->socket.async_read_some(
      asio::buffer(connection->buffer),
      [this, connection](const asio::error_code& error, std::size_t n) {
        if (!serves(connection))
          return;
        if (error) {
          std::erase(connections_, connection);
          return;
        }
        ByteView input(connection->buffer.data(), n);
        while (!input.empty()) {
          UsbmuxDecoder::Step step = connection->decoder.advance(input);
          input = input.subspan(step.consumed);
          if (step.error) {
            std::erase(connections_, connection);
            return;
          }
          if (step.frame) {
            on_request_(connection, read_request(*step.frame), input);
            // A connection handed over is no longer ours to read.
            if (!serves(connection))
              return;
          }
        }
        read(connection);
      });
}

void UsbmuxServer::send(const ConnectionPtr& connection, Bytes message) {
  auto shared = std::make_shared<Bytes>(std::move(message));
  asio::async_write(connection->socket, asio::buffer(*shared),
                    [connection, shared](const asio::error_code&, std::size_t) {});
}

void UsbmuxServer::add_listener(const ConnectionPtr& connection) {
  connection->listening = true;
}

void UsbmuxServer::notify(const Bytes& message) {
  for (const auto& connection : connections_)
    if (connection->listening)
      send(connection, message);
}

std::optional<asio::ip::tcp::socket> UsbmuxServer::hand_over(const ConnectionPtr& connection,
                                                             ByteView answer) {
  asio::error_code error;
  asio::write(connection->socket, asio::buffer(answer.data(), answer.size()), error);
  std::erase(connections_, connection);
  if (error)
    return std::nullopt;
  return std::move(connection->socket);
}

}  // namespace tamrin::padsim
