#include "tests/support/usbmuxd_standin.hpp"

#include <algorithm>
#include <array>
#include <future>

#include "core/usb/usbmux/plist_reader.hpp"
#include "core/usb/usbmux/usbmux_header.hpp"
#include "tests/support/usbmux_bytes.hpp"

namespace tamrin {

struct UsbmuxdStandIn::Client {
  explicit Client(asio::ip::tcp::socket socket)
      : socket(std::make_shared<asio::ip::tcp::socket>(std::move(socket))) {}

  std::shared_ptr<asio::ip::tcp::socket> socket;
  std::array<std::uint8_t, 4096> buffer{};
  UsbmuxDecoder decoder;
  bool listening = false;
};

UsbmuxdStandIn::UsbmuxdStandIn() : acceptor_(io_) {
  acceptor_.open(asio::ip::tcp::v4());
  acceptor_.set_option(asio::socket_base::reuse_address(true));
  acceptor_.bind({asio::ip::address_v4::loopback(), 0});
  acceptor_.listen();
  address_ = acceptor_.local_endpoint();
  accept();
  thread_ = std::thread([this] {
    auto work = asio::make_work_guard(io_);
    io_.run();
  });
}

UsbmuxdStandIn::~UsbmuxdStandIn() {
  run([this] {
    asio::error_code ignored;
    acceptor_.close(ignored);
    close_all();
    ipad_ = nullptr;
  });
  io_.stop();
  thread_.join();
}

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

void UsbmuxdStandIn::attach(std::uint32_t device_id, const std::string& properties) {
  run([&] {
    devices_[device_id] = properties;
    const std::string id = std::to_string(device_id);
    for (const auto& client : clients_)
      if (client->listening)
        send(client, usbmux_message(0, attached_body(id, properties)));
  });
}

void UsbmuxdStandIn::detach(std::uint32_t device_id) {
  run([&] {
    devices_.erase(device_id);
    for (const auto& client : clients_)
      if (client->listening)
        send(client, usbmux_message(0, detached_body(std::to_string(device_id))));
  });
}

void UsbmuxdStandIn::send_garbage(Bytes garbage) {
  run([&] {
    for (const auto& client : clients_)
      if (client->listening)
        send(client, garbage);
  });
}

void UsbmuxdStandIn::go_down() {
  run([this] {
    asio::error_code ignored;
    acceptor_.close(ignored);
    close_all();
  });
}

void UsbmuxdStandIn::come_back() {
  run([this] {
    acceptor_.open(asio::ip::tcp::v4());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind(address_);
    acceptor_.listen();
    accept();
  });
}

std::size_t UsbmuxdStandIn::open_connections() {
  std::size_t count = 0;
  run([&] { count = clients_.size(); });
  return count;
}

void UsbmuxdStandIn::close_all() {
  for (const auto& client : clients_) {
    asio::error_code ignored;
    client->socket->close(ignored);
  }
  clients_.clear();
  for (const auto& bridged : bridged_) {
    if (auto socket = bridged.lock()) {
      asio::error_code ignored;
      socket->close(ignored);
    }
  }
  bridged_.clear();
}

void UsbmuxdStandIn::accept() {
  acceptor_.async_accept([this](const asio::error_code& error, asio::ip::tcp::socket socket) {
    if (error)
      return;
    auto client = std::make_shared<Client>(std::move(socket));
    clients_.push_back(client);
    read(client);
    accept();
  });
}

void UsbmuxdStandIn::read(const std::shared_ptr<Client>& client) {
  client->socket->async_read_some(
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
          if (step.frame) {
            on_request(client, step.frame->tag, step.frame->body);
            // A bridged connection belongs to the iPad now.
            if (std::find(clients_.begin(), clients_.end(), client) == clients_.end())
              return;
          }
        }
        read(client);
      });
}

void UsbmuxdStandIn::on_request(const std::shared_ptr<Client>& client, std::uint32_t tag,
                                const Bytes& body) {
  const auto plist =
      read_plist(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
  const auto* dict = plist ? std::get_if<PlistDict>(&plist->value) : nullptr;
  const auto* type = dict ? find_entry(*dict, "MessageType") : nullptr;
  const auto* type_text = type ? std::get_if<std::string>(&type->value) : nullptr;
  if (type_text == nullptr) {
    send(client, usbmux_message(tag, result_body("1")));
    return;
  }
  if (*type_text == "Listen") {
    ++listen_requests_;
    send(client, usbmux_message(tag, result_body(std::to_string(listen_result_))));
    if (listen_result_ != 0)
      return;
    client->listening = true;
    for (const auto& [id, properties] : devices_)
      send(client, usbmux_message(0, attached_body(std::to_string(id), properties)));
    return;
  }
  if (*type_text != "Connect") {
    send(client, usbmux_message(tag, result_body("1")));
    return;
  }
  ++connect_requests_;
  const auto* device = find_entry(*dict, "DeviceID");
  const auto* port = find_entry(*dict, "PortNumber");
  const auto* device_id = device ? std::get_if<std::int64_t>(&device->value) : nullptr;
  const auto* port_number = port ? std::get_if<std::int64_t>(&port->value) : nullptr;
  // The iPad's port 47281 arrives byte-swapped; anything else finds no app listening.
  if (device_id == nullptr || !devices_.contains(static_cast<std::uint32_t>(*device_id))) {
    send(client, usbmux_message(tag, result_body("2")));
    return;
  }
  if (port_number == nullptr || *port_number != 45496 || connect_result_ != 0 || !ipad_) {
    send(client,
         usbmux_message(tag, result_body(connect_result_ != 0 ? std::to_string(connect_result_)
                                                              : std::string("3"))));
    return;
  }
  const Bytes ok = usbmux_message(tag, result_body("0"));
  asio::error_code error;
  asio::write(*client->socket, asio::buffer(ok), error);
  std::erase(clients_, client);
  if (error)
    return;
  bridged_.push_back(client->socket);
  ipad_(client->socket, static_cast<std::uint32_t>(*device_id));
}

void UsbmuxdStandIn::send(const std::shared_ptr<Client>& client, Bytes message) {
  auto shared = std::make_shared<Bytes>(std::move(message));
  asio::async_write(*client->socket, asio::buffer(*shared),
                    [client, shared](const asio::error_code&, std::size_t) {});
}

}  // namespace tamrin
