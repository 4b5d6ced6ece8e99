#include "quic/datagram_socket.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace tamrin {

asio::ip::udp::endpoint reached_endpoint(const asio::ip::address& destination,
                                         const asio::ip::udp::endpoint& bound) {
  if (bound.address().is_v6() && destination.is_v4()) {
    return {asio::ip::make_address_v6(asio::ip::v4_mapped, destination.to_v4()), bound.port()};
  }
  return {destination, bound.port()};
}

asio::ip::udp::endpoint endpoint_from(const void* address, std::size_t size) {
  asio::ip::udp::endpoint endpoint;
  std::memcpy(endpoint.data(), address, std::min(size, endpoint.capacity()));
  return endpoint;
}

std::optional<ReplySource> reply_source(const asio::ip::udp::endpoint& local) {
  const asio::ip::address& address = local.address();
  if (address.is_unspecified()) {
    return std::nullopt;
  }
  if (address.is_v4()) {
    return ReplySource{ReplySource::Family::V4, address.to_v4(), {}};
  }
  const asio::ip::address_v6 v6 = address.to_v6();
  if (v6.is_v4_mapped()) {
    return ReplySource{
        ReplySource::Family::V4, asio::ip::make_address_v4(asio::ip::v4_mapped, v6), {}};
  }
  return ReplySource{ReplySource::Family::V6, {}, v6};
}

Result<std::unique_ptr<DatagramSocket>, std::string> DatagramSocket::open(
    const Executor& executor, const asio::ip::udp::endpoint& address) {
  std::unique_ptr<DatagramSocket> self(new DatagramSocket(executor));
  asio::ip::udp::socket& socket = self->socket_;
  asio::error_code error;
  if (socket.open(address.protocol(), error); error) {
    return Err{fmt::format("cannot open a UDP socket: {}", error.message())};
  }
  if (address.address().is_v6() && address.address().is_unspecified()) {
    // Windows makes every IPv6 socket IPv6-only, and Linux does when bindv6only is set: the bind
    // would succeed and IPv4 iPads would never be answered.
    if (socket.set_option(asio::ip::v6_only(false), error); error) {
      return Err{fmt::format("cannot take IPv4 on an IPv6 UDP socket: {}", error.message())};
    }
  }
  // Windows' default is small: a burst of pen datagrams while the connector is busy would
  // overflow it. A refusal only leaves the default. (Asio reports Linux's doubled figure halved.)
  socket.set_option(asio::socket_base::receive_buffer_size(kReceiveBufferBytes), error);
  asio::socket_base::receive_buffer_size granted;
  if (socket.get_option(granted, error); !error && granted.value() > 0) {
    self->receive_buffer_bytes_ = static_cast<std::size_t>(granted.value());
  }
  if (auto prepared = self->prepare_platform(address.address().is_v6()); !prepared.ok()) {
    return Err{prepared.error()};
  }
  if (socket.bind(address, error); error) {
    return Err{fmt::format("cannot bind UDP {}:{}: {}", address.address().to_string(),
                           address.port(), error.message())};
  }
  if (socket.non_blocking(true, error); error) {
    return Err{fmt::format("UDP socket: {}", error.message())};
  }
  self->local_endpoint_ = socket.local_endpoint(error);
  if (error) {
    return Err{fmt::format("UDP socket: {}", error.message())};
  }
  return self;
}

void DatagramSocket::close() {
  asio::error_code ignored;
  socket_.close(ignored);
}

}  // namespace tamrin
