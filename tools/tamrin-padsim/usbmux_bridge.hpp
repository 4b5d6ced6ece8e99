#pragma once

#include <asio.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/bytes.hpp"
#include "core/result.hpp"
#include "tools/tamrin-padsim/usbmux_server.hpp"

namespace tamrin::padsim {

// usbmuxd's device number for the one simulated iPad.
inline constexpr std::uint32_t kBridgedDeviceId = 1;

// Replies of usbmuxd's property-list protocol, as the connector reads them.
Bytes usbmux_result(std::uint32_t tag, std::int64_t number);
// An Attached notice for an iPad on the cable (connection type "USB", the iPad product id).
Bytes usbmux_attached(std::uint32_t device_id);

// A small usbmuxd on loopback TCP with one iPad attached: Listen gets Result 0 and an Attached
// notice, a Connect to the iPad's port gets Result 0 and the connection becomes the iPad's
// stream, handed to `on_stream` with any bytes that came after the request. Only one stream is
// bridged; later Connects find the port closed. Runs on the caller's io_context.
class UsbmuxBridge {
 public:
  using StreamHandler = std::function<void(asio::ip::tcp::socket socket, Bytes leftover)>;

  // Listens on 127.0.0.1:`port` (0: any free port).
  static Result<std::unique_ptr<UsbmuxBridge>, std::string> open(asio::io_context& io,
                                                                 std::uint16_t port,
                                                                 StreamHandler on_stream);
  ~UsbmuxBridge();

  std::uint16_t port() const { return server_.port(); }
  // Called for every Listen request, before it is answered.
  void on_listen(std::function<void()> handler) { on_listen_ = std::move(handler); }
  // From now on no iPad is on the cable: Listen is answered with its result alone, and a Connect
  // finds no such device.
  void unplug() { plugged_ = false; }
  // Stops accepting and drops the listen connections; a bridged stream is not touched.
  void close();
  // Accepts again on the same port, ready to bridge one more stream.
  Result<void, std::string> reopen();

 private:
  UsbmuxBridge(asio::io_context& io, StreamHandler on_stream);
  void on_request(const UsbmuxServer::ConnectionPtr& connection, const UsbmuxRequest& request,
                  ByteView leftover);

  UsbmuxServer server_;
  StreamHandler on_stream_;
  std::function<void()> on_listen_;
  bool bridged_ = false;
  bool plugged_ = true;
};

}  // namespace tamrin::padsim
