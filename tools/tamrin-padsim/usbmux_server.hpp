#pragma once

#include <asio.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/bytes.hpp"
#include "core/result.hpp"
#include "core/usb/usbmux/usbmux_header.hpp"
#include "core/usb/usbmux/usbmux_request.hpp"

namespace tamrin::padsim {

// The iPad's port as a Connect request carries it: usbmuxd reads it in network byte order, so
// the connector sends it swapped.
inline constexpr std::int64_t kSwappedIpadPort = ((kIpadPort & 0xFF) << 8) | (kIpadPort >> 8);

// One request of usbmuxd's property-list protocol, as far as a stand-in reads it.
struct UsbmuxRequest {
  std::uint32_t tag = 0;
  // "Listen", "Connect", ...; empty when the body names no message type.
  std::string type;
  // A Connect's integer entries, when present.
  std::optional<std::int64_t> device_id;
  std::optional<std::int64_t> port_number;
};

// What every usbmuxd stand-in does alike: it accepts on loopback TCP, reads each connection's
// requests and writes the answers its owner chooses, tells the listen connections of devices,
// and hands a Connect's connection over whole. Runs on the caller's io_context; the owner gets
// each request there.
class UsbmuxServer {
 public:
  struct Connection;
  using ConnectionPtr = std::shared_ptr<Connection>;
  // `leftover`: the bytes that already followed the request on its connection.
  using RequestHandler =
      std::function<void(const ConnectionPtr&, const UsbmuxRequest&, ByteView leftover)>;

  UsbmuxServer(asio::io_context& io, RequestHandler on_request);
  ~UsbmuxServer();

  // Accepts on 127.0.0.1:`port` (0: any free port).
  Result<void, std::string> listen(std::uint16_t port);
  std::uint16_t port() const { return port_; }
  // Stops accepting and closes the connections still served; handed-over ones are not touched.
  void close();

  void send(const ConnectionPtr& connection, Bytes message);
  // From now on `connection` hears notify().
  void add_listener(const ConnectionPtr& connection);
  // To every listen connection.
  void notify(const Bytes& message);
  // Writes `answer` whole, so nothing can overtake it, and gives the connection's socket to the
  // caller; nothing when the write failed, and the connection is dropped either way.
  std::optional<asio::ip::tcp::socket> hand_over(const ConnectionPtr& connection, ByteView answer);
  // Connections served now: listen ones and those not yet handed over.
  std::size_t connections() const { return connections_.size(); }

 private:
  void accept();
  void read(const ConnectionPtr& connection);
  bool serves(const ConnectionPtr& connection) const;

  asio::ip::tcp::acceptor acceptor_;
  RequestHandler on_request_;
  std::uint16_t port_ = 0;
  std::vector<ConnectionPtr> connections_;
};

}  // namespace tamrin::padsim
