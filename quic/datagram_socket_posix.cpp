// The datagram socket's calls on Linux: recvmsg and sendmsg with IP_PKTINFO and IPV6_PKTINFO.
#ifndef _WIN32

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "quic/datagram_socket.hpp"

namespace tamrin {
namespace {

// Room for the destination in either form (a dual-stack socket gives both for IPv4) and the
// system's drop count.
constexpr std::size_t kControlSpace = CMSG_SPACE(sizeof(in6_pktinfo)) +
                                      CMSG_SPACE(sizeof(in_pktinfo)) +
                                      CMSG_SPACE(sizeof(std::uint32_t));

Result<void, std::string> enable(int fd, int level, int option, const char* what) {
  const int on = 1;
  if (::setsockopt(fd, level, option, &on, sizeof on) != 0) {
    return Err{std::string("UDP socket: cannot ask for ") + what + ": " + std::strerror(errno)};
  }
  return {};
}

}  // namespace

struct DatagramSocket::Platform {
  alignas(cmsghdr) std::array<std::uint8_t, kControlSpace> control{};
};

DatagramSocket::DatagramSocket(const Executor& executor)
    : executor_(executor), socket_(executor), platform_(std::make_unique<Platform>()) {}

DatagramSocket::~DatagramSocket() = default;

Result<void, std::string> DatagramSocket::prepare_platform(bool ipv6) {
  const int fd = socket_.native_handle();
  // On an IPv6 socket too: Linux then reports an IPv4 datagram's destination both ways.
  if (auto done = enable(fd, IPPROTO_IP, IP_PKTINFO, "destination addresses"); !done.ok()) {
    return done;
  }
  if (ipv6) {
    if (auto done = enable(fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, "IPv6 destination addresses");
        !done.ok()) {
      return done;
    }
  }
  // Only for counting what the socket buffer lost; the link works without it.
  (void)enable(fd, SOL_SOCKET, SO_RXQ_OVFL, "the drop count");
  return {};
}

std::optional<ReceivedDatagram> DatagramSocket::try_receive() {
  sockaddr_storage from{};
  iovec piece{buffer_.data(), buffer_.size()};
  msghdr message{};
  message.msg_name = &from;
  message.msg_namelen = sizeof from;
  message.msg_iov = &piece;
  message.msg_iovlen = 1;
  message.msg_control = platform_->control.data();
  message.msg_controllen = platform_->control.size();
  const ssize_t size = ::recvmsg(socket_.native_handle(), &message, MSG_DONTWAIT);
  if (size < 0) {
    // Would block: the socket is empty. Other errors surface on the next wait.
    return std::nullopt;
  }
  ReceivedDatagram datagram;
  datagram.size = static_cast<std::size_t>(size);
  datagram.from = endpoint_from(&from, message.msg_namelen);
  datagram.to = local_endpoint_;
  for (cmsghdr* item = CMSG_FIRSTHDR(&message); item != nullptr;
       item = CMSG_NXTHDR(&message, item)) {
    if (item->cmsg_level == IPPROTO_IP && item->cmsg_type == IP_PKTINFO) {
      in_pktinfo info;
      std::memcpy(&info, CMSG_DATA(item), sizeof info);
      datagram.to =
          reached_endpoint(asio::ip::address_v4(ntohl(info.ipi_addr.s_addr)), local_endpoint_);
    } else if (item->cmsg_level == IPPROTO_IPV6 && item->cmsg_type == IPV6_PKTINFO) {
      in6_pktinfo info;
      std::memcpy(&info, CMSG_DATA(item), sizeof info);
      asio::ip::address_v6::bytes_type bytes;
      std::memcpy(bytes.data(), &info.ipi6_addr, bytes.size());
      datagram.to = reached_endpoint(asio::ip::address_v6(bytes), local_endpoint_);
    } else if (item->cmsg_level == SOL_SOCKET && item->cmsg_type == SO_RXQ_OVFL) {
      std::uint32_t drops;
      std::memcpy(&drops, CMSG_DATA(item), sizeof drops);
      datagram.system_drops = drops;
    }
  }
  return datagram;
}

void DatagramSocket::async_receive(Handler handler) {
  // A zero-byte peek waits for a datagram without taking it, so that recvmsg can read it with
  // its destination. Unlike a bare readiness wait it first looks at the socket, so a datagram
  // that arrived before the wait began is not missed.
  socket_.async_receive(
      asio::buffer(buffer_.data(), 0), asio::socket_base::message_peek,
      asio::bind_executor(executor_, [this, handler = std::move(handler)](
                                         const asio::error_code& error, std::size_t) mutable {
        if (error) {
          handler(error, {});
          return;
        }
        if (auto datagram = try_receive()) {
          handler({}, *datagram);
          return;
        }
        async_receive(std::move(handler));
      }));
}

void DatagramSocket::send(const asio::ip::udp::endpoint& from, const asio::ip::udp::endpoint& to,
                          ByteView datagram) {
  iovec piece{const_cast<std::uint8_t*>(datagram.data()), datagram.size()};
  msghdr message{};
  message.msg_name = const_cast<sockaddr*>(to.data());
  message.msg_namelen = static_cast<socklen_t>(to.size());
  message.msg_iov = &piece;
  message.msg_iovlen = 1;
  alignas(cmsghdr) std::array<std::uint8_t, CMSG_SPACE(sizeof(in6_pktinfo))> control{};
  if (const auto source = reply_source(from)) {
    message.msg_control = control.data();
    cmsghdr* item = reinterpret_cast<cmsghdr*>(control.data());
    if (source->family == ReplySource::Family::V4) {
      in_pktinfo info{};
      info.ipi_spec_dst.s_addr = htonl(source->v4.to_uint());
      item->cmsg_level = IPPROTO_IP;
      item->cmsg_type = IP_PKTINFO;
      item->cmsg_len = CMSG_LEN(sizeof info);
      std::memcpy(CMSG_DATA(item), &info, sizeof info);
      message.msg_controllen = CMSG_SPACE(sizeof info);
    } else {
      in6_pktinfo info{};
      const auto bytes = source->v6.to_bytes();
      std::memcpy(&info.ipi6_addr, bytes.data(), bytes.size());
      item->cmsg_level = IPPROTO_IPV6;
      item->cmsg_type = IPV6_PKTINFO;
      item->cmsg_len = CMSG_LEN(sizeof info);
      std::memcpy(CMSG_DATA(item), &info, sizeof info);
      message.msg_controllen = CMSG_SPACE(sizeof info);
    }
  }
  const int fd = socket_.native_handle();
  if (::sendmsg(fd, &message, MSG_DONTWAIT) < 0 && message.msg_control != nullptr &&
      (errno == EINVAL || errno == EADDRNOTAVAIL)) {
    // The address the iPad reached is gone (the network changed): let the route choose, so
    // that the iPad can move the connection to a new path.
    message.msg_control = nullptr;
    message.msg_controllen = 0;
    (void)::sendmsg(fd, &message, MSG_DONTWAIT);
  }
}

}  // namespace tamrin

#endif
