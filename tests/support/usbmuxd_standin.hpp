#pragma once

#include <asio.hpp>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/bytes.hpp"
#include "tools/tamrin-padsim/usbmux_server.hpp"

namespace tamrin {

// A usbmuxd stand-in on loopback TCP, speaking the property-list protocol on its own thread:
// it answers Listen and Connect with chosen results, reports attached devices to listeners,
// hands each accepted Connect's socket to the test's iPad, goes down and comes back on the same
// port, and sends garbage when told.
class UsbmuxdStandIn {
 public:
  // Takes the socket of an accepted Connect (after the Result 0 went out) and the device id;
  // runs on the stand-in's thread. The stand-in closes the socket when it goes down.
  using IpadFactory = std::function<void(std::shared_ptr<asio::ip::tcp::socket>, std::uint32_t)>;

  UsbmuxdStandIn();
  ~UsbmuxdStandIn();

  asio::ip::tcp::endpoint address() const { return address_; }

  void set_listen_result(std::int64_t number);
  void set_connect_result(std::int64_t number);
  void set_ipad(IpadFactory factory);

  // `properties` is the XML inside the Properties dictionary.
  void attach(std::uint32_t device_id, const std::string& properties);
  void detach(std::uint32_t device_id);
  // Sent to every listen connection instead of a message.
  void send_garbage(Bytes garbage);

  // Closes the acceptor and every connection, bridged ones included.
  void go_down();
  // Accepts again on the same port.
  void come_back();

  int listen_requests() const { return listen_requests_; }
  int connect_requests() const { return connect_requests_; }
  // Connections the stand-in holds open now (listen and not yet bridged).
  std::size_t open_connections();

 private:
  void on_request(const padsim::UsbmuxServer::ConnectionPtr& connection,
                  const padsim::UsbmuxRequest& request);
  void close_all();
  // Runs `work` on the stand-in's thread and waits for it.
  void run(std::function<void()> work);

  asio::io_context io_;
  padsim::UsbmuxServer server_;
  asio::ip::tcp::endpoint address_;
  std::vector<std::weak_ptr<asio::ip::tcp::socket>> bridged_;
  std::map<std::uint32_t, std::string> devices_;
  std::int64_t listen_result_ = 0;
  std::int64_t connect_result_ = 0;
  IpadFactory ipad_;
  std::atomic<int> listen_requests_ = 0;
  std::atomic<int> connect_requests_ = 0;
  std::thread thread_;
};

}  // namespace tamrin
