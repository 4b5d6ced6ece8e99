/*
 * Plays usbmuxd for tests on a loopback TCP port, served by a padsim::UsbmuxServer on one
 * background thread. Every public call posts its work to that thread and blocks until it has run,
 * so the device list, configured result numbers and bridged sockets are touched only there. Listen
 * requests get the configured result and, on success, the known devices as Attached messages. A
 * Connect to a known device on the iPad port gets result 0, and its raw socket is passed to the
 * installed iPad factory. Other connects get an error number.
 */
#include "tests/support/usbmuxd_standin.hpp"

#include <future>
#include <optional>
#include <stdexcept>

#include "tests/support/usbmux_bytes.hpp"

namespace tamrin {

UsbmuxdStandIn::UsbmuxdStandIn()
    : server_(io_, [this](const padsim::UsbmuxServer::ConnectionPtr& connection,
                          const padsim::UsbmuxRequest& request,
                          ByteView) { on_request(connection, request); }) {
  // Port 0 lets the system pick a free port; the chosen address is kept so come_back can listen on
  // the same port.
  if (auto listening = server_.listen(0); !listening)
    throw std::runtime_error(listening.error());
  address_ = {asio::ip::address_v4::loopback(), server_.port()};
  // The work guard keeps io_.run from returning while the server is idle.
  thread_ = std::thread([this] {
    auto work = asio::make_work_guard(io_);
    io_.run();
  });
}

UsbmuxdStandIn::~UsbmuxdStandIn() {
  // Sockets are closed and the iPad factory is dropped on the io thread before it stops, so
  // nothing the factory holds is released after the thread is joined.
  run([this] {
    close_all();
    ipad_ = nullptr;
  });
  io_.stop();
  thread_.join();
}

// Captures by reference are valid because the call waits for the work to finish. It must not be
// called from the io thread itself: that single thread would wait on its own queue.
void UsbmuxdStandIn::run(std::function<void()> work) {
  std::promise<void> done;
  asio::post(io_, [&] {
    work();
    done.set_value();
  });
  done.get_future().wait();
}

void UsbmuxdStandIn::set_listen_result(std::int64_t number) {
  run([&] { listen_result_ = number; });
}

void UsbmuxdStandIn::set_connect_result(std::int64_t number) {
  run([&] { connect_result_ = number; });
}

void UsbmuxdStandIn::set_ipad(IpadFactory factory) {
  run([&] { ipad_ = std::move(factory); });
}

// The device is remembered so later Listen clients also get its Attached message; current
// listeners are told now, with tag 0.
void UsbmuxdStandIn::attach(std::uint32_t device_id, const std::string& properties) {
  run([&] {
    devices_[device_id] = properties;
    server_.notify(usbmux_message(0, attached_body(std::to_string(device_id), properties)));
  });
}

void UsbmuxdStandIn::detach(std::uint32_t device_id) {
  run([&] {
    devices_.erase(device_id);
    server_.notify(usbmux_message(0, detached_body(std::to_string(device_id))));
  });
}

void UsbmuxdStandIn::send_garbage(Bytes garbage) {
  run([&] { server_.notify(garbage); });
}

// Closes the listening server and every bridged socket still open, as if the daemon had stopped;
// come_back listens again on the same port.
void UsbmuxdStandIn::go_down() {
  run([this] { close_all(); });
}

void UsbmuxdStandIn::come_back() {
  run([this] {
    if (auto listening = server_.listen(address_.port()); !listening)
      throw std::runtime_error(listening.error());
  });
}

std::size_t UsbmuxdStandIn::open_connections() {
  std::size_t count = 0;
  run([&] { count = server_.connections(); });
  return count;
}

// Only bridged sockets that are still owned elsewhere are closed; close errors are ignored.
void UsbmuxdStandIn::close_all() {
  server_.close();
  for (const auto& bridged : bridged_) {
    if (auto socket = bridged.lock()) {
      asio::error_code ignored;
      socket->close(ignored);
    }
  }
  bridged_.clear();
}

void UsbmuxdStandIn::on_request(const padsim::UsbmuxServer::ConnectionPtr& connection,
                                const padsim::UsbmuxRequest& request) {
  const std::uint32_t tag = request.tag;
  if (request.type == "Listen") {
    // The listen result is sent first; only a result of 0 makes the connection a listener and
    // sends it the devices already attached.
    ++listen_requests_;
    server_.send(connection, usbmux_message(tag, result_body(std::to_string(listen_result_))));
    if (listen_result_ != 0)
      return;
    server_.add_listener(connection);
    for (const auto& [id, properties] : devices_)
      server_.send(connection, usbmux_message(0, attached_body(std::to_string(id), properties)));
    return;
  }
  // Any request type other than Listen and Connect is answered with result 1.
  if (request.type != "Connect") {
    server_.send(connection, usbmux_message(tag, result_body("1")));
    return;
  }
  ++connect_requests_;
  const std::optional<std::int64_t> device_id = request.device_id;
  // A missing or unknown device id is answered with result 2.
  if (!device_id || !devices_.contains(static_cast<std::uint32_t>(*device_id))) {
    server_.send(connection, usbmux_message(tag, result_body("2")));
    return;
  }
  // Anything but the iPad's port finds no app listening.
  if (request.port_number != padsim::kSwappedIpadPort || connect_result_ != 0 || !ipad_) {
    server_.send(connection, usbmux_message(tag, result_body(connect_result_ != 0
                                                                 ? std::to_string(connect_result_)
                                                                 : std::string("3"))));
    return;
  }
  // hand_over sends result 0 and gives up the raw socket; when it yields nothing, the request is
  // simply dropped.
  std::optional<asio::ip::tcp::socket> handed =
      server_.hand_over(connection, usbmux_message(tag, result_body("0")));
  if (!handed)
    return;
  auto socket = std::make_shared<asio::ip::tcp::socket>(std::move(*handed));
  // Kept only as a weak reference, so go_down can close the socket while the factory's code owns
  // it.
  bridged_.push_back(socket);
  ipad_(socket, static_cast<std::uint32_t>(*device_id));
}

}  // namespace tamrin
