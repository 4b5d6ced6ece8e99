// The datagram socket's calls on Windows: WSARecvMsg and WSASendMsg with IP_PKTINFO and
// IPV6_PKTINFO, the receive overlapped on Asio's completion port.
#ifdef _WIN32

#include <mswsock.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <fmt/format.h>

#include <array>
#include <cstring>

#include "quic/datagram_socket.hpp"

namespace tamrin {
namespace {

// Room for the destination in either form and the alignment padding around it.
constexpr std::size_t kControlSpace = 128;

template <typename Function>
Function extension_function(SOCKET socket, GUID id) {
  Function function = nullptr;
  DWORD size = 0;
  if (::WSAIoctl(socket, SIO_GET_EXTENSION_FUNCTION_POINTER, &id, sizeof id, &function,
                 sizeof function, &size, nullptr, nullptr) != 0) {
    return nullptr;
  }
  return function;
}

Result<void, std::string> enable(SOCKET socket, int level, int option, const char* what) {
  const DWORD on = 1;
  if (::setsockopt(socket, level, option, reinterpret_cast<const char*>(&on), sizeof on) != 0) {
    return Err{fmt::format("UDP socket: cannot ask for {}: error {}", what, ::WSAGetLastError())};
  }
  return {};
}

}  // namespace

struct DatagramSocket::Platform {
  LPFN_WSARECVMSG receive_message = nullptr;
  LPFN_WSASENDMSG send_message = nullptr;
  // The overlapped receive's message and what it points at live until it completes.
  WSAMSG message{};
  WSABUF piece{};
  sockaddr_storage from{};
  alignas(WSACMSGHDR) std::array<char, kControlSpace> control{};

  // Points the message at the socket's buffer, a fresh address and control space.
  void reset(std::array<std::uint8_t, 65536>& buffer) {
    piece.len = static_cast<ULONG>(buffer.size());
    piece.buf = reinterpret_cast<char*>(buffer.data());
    message = {};
    message.name = reinterpret_cast<sockaddr*>(&from);
    message.namelen = sizeof from;
    message.lpBuffers = &piece;
    message.dwBufferCount = 1;
    message.Control.len = static_cast<ULONG>(control.size());
    message.Control.buf = control.data();
  }

  ReceivedDatagram read(std::size_t size, const asio::ip::udp::endpoint& bound) {
    ReceivedDatagram datagram;
    datagram.size = size;
    datagram.from = endpoint_from(&from, static_cast<std::size_t>(message.namelen));
    datagram.to = bound;
    for (WSACMSGHDR* item = WSA_CMSG_FIRSTHDR(&message); item != nullptr;
         item = WSA_CMSG_NXTHDR(&message, item)) {
      if (item->cmsg_level == IPPROTO_IP && item->cmsg_type == IP_PKTINFO) {
        IN_PKTINFO info;
        std::memcpy(&info, WSA_CMSG_DATA(item), sizeof info);
        datagram.to = reached_endpoint(asio::ip::address_v4(ntohl(info.ipi_addr.s_addr)), bound);
      } else if (item->cmsg_level == IPPROTO_IPV6 && item->cmsg_type == IPV6_PKTINFO) {
        IN6_PKTINFO info;
        std::memcpy(&info, WSA_CMSG_DATA(item), sizeof info);
        asio::ip::address_v6::bytes_type bytes;
        std::memcpy(bytes.data(), &info.ipi6_addr, bytes.size());
        datagram.to = reached_endpoint(asio::ip::address_v6(bytes), bound);
      }
    }
    return datagram;
  }
};

DatagramSocket::DatagramSocket(const Executor& executor)
    : executor_(executor), socket_(executor), platform_(std::make_unique<Platform>()) {}

DatagramSocket::~DatagramSocket() = default;

Result<void, std::string> DatagramSocket::prepare_platform(bool ipv6) {
  const SOCKET socket = socket_.native_handle();
  // A dual-stack socket reports an IPv4 datagram's destination only through IP_PKTINFO.
  if (auto done = enable(socket, IPPROTO_IP, IP_PKTINFO, "destination addresses"); !done.ok()) {
    return done;
  }
  if (ipv6) {
    if (auto done = enable(socket, IPPROTO_IPV6, IPV6_PKTINFO, "IPv6 destination addresses");
        !done.ok()) {
      return done;
    }
  }
  // Windows otherwise fails the next receive with WSAECONNRESET when an earlier reply met an
  // ICMP port unreachable, as from an iPad that has just closed its app.
  BOOL report = FALSE;
  DWORD size = 0;
  (void)::WSAIoctl(socket, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &size, nullptr,
                   nullptr);
  const GUID receive_id = WSAID_WSARECVMSG;
  const GUID send_id = WSAID_WSASENDMSG;
  platform_->receive_message = extension_function<LPFN_WSARECVMSG>(socket, receive_id);
  platform_->send_message = extension_function<LPFN_WSASENDMSG>(socket, send_id);
  if (platform_->receive_message == nullptr || platform_->send_message == nullptr) {
    return Err{fmt::format("UDP socket: WSARecvMsg or WSASendMsg unavailable: error {}",
                           ::WSAGetLastError())};
  }
  return {};
}

std::optional<ReceivedDatagram> DatagramSocket::try_receive() {
  Platform& platform = *platform_;
  platform.reset(buffer_);
  DWORD size = 0;
  // The socket is non-blocking: an empty one answers WSAEWOULDBLOCK at once.
  if (platform.receive_message(socket_.native_handle(), &platform.message, &size, nullptr,
                               nullptr) != 0) {
    return std::nullopt;
  }
  return platform.read(size, local_endpoint_);
}

void DatagramSocket::async_receive(Handler handler) {
  Platform& platform = *platform_;
  platform.reset(buffer_);
  asio::windows::overlapped_ptr operation(
      executor_,
      asio::bind_executor(executor_, [this, handler = std::move(handler)](
                                         const asio::error_code& error, std::size_t size) mutable {
        if (error) {
          handler(error, {});
          return;
        }
        handler({}, platform_->read(size, local_endpoint_));
      }));
  const int result = platform.receive_message(socket_.native_handle(), &platform.message, nullptr,
                                              operation.get(), nullptr);
  const int error = ::WSAGetLastError();
  if (result != 0 && error != WSA_IO_PENDING) {
    operation.complete(asio::error_code(error, asio::error::get_system_category()), 0);
  } else {
    // Done or pending, the completion port delivers the result.
    operation.release();
  }
}

void DatagramSocket::send(const asio::ip::udp::endpoint& from, const asio::ip::udp::endpoint& to,
                          ByteView datagram) {
  WSABUF piece{static_cast<ULONG>(datagram.size()),
               reinterpret_cast<char*>(const_cast<std::uint8_t*>(datagram.data()))};
  WSAMSG message{};
  message.name = const_cast<sockaddr*>(to.data());
  message.namelen = static_cast<INT>(to.size());
  message.lpBuffers = &piece;
  message.dwBufferCount = 1;
  alignas(WSACMSGHDR) std::array<char, kControlSpace> control{};
  if (const auto source = reply_source(from)) {
    WSACMSGHDR* item = reinterpret_cast<WSACMSGHDR*>(control.data());
    if (source->family == ReplySource::Family::V4) {
      IN_PKTINFO info{};
      info.ipi_addr.s_addr = htonl(source->v4.to_uint());
      item->cmsg_level = IPPROTO_IP;
      item->cmsg_type = IP_PKTINFO;
      item->cmsg_len = WSA_CMSG_LEN(sizeof info);
      std::memcpy(WSA_CMSG_DATA(item), &info, sizeof info);
      message.Control.len = static_cast<ULONG>(WSA_CMSG_SPACE(sizeof info));
    } else {
      IN6_PKTINFO info{};
      const auto bytes = source->v6.to_bytes();
      std::memcpy(&info.ipi6_addr, bytes.data(), bytes.size());
      item->cmsg_level = IPPROTO_IPV6;
      item->cmsg_type = IPV6_PKTINFO;
      item->cmsg_len = WSA_CMSG_LEN(sizeof info);
      std::memcpy(WSA_CMSG_DATA(item), &info, sizeof info);
      message.Control.len = static_cast<ULONG>(WSA_CMSG_SPACE(sizeof info));
    }
    message.Control.buf = control.data();
  }
  const SOCKET socket = socket_.native_handle();
  DWORD sent = 0;
  // Winsock has no per-call MSG_DONTWAIT; a UDP send there does not wait for the peer either.
  if (platform_->send_message(socket, &message, 0, &sent, nullptr, nullptr) != 0 &&
      message.Control.buf != nullptr) {
    const int error = ::WSAGetLastError();
    if (error == WSAEINVAL || error == WSAEADDRNOTAVAIL) {
      // The address the iPad reached is gone (the network changed): let the route choose, so
      // that the iPad can move the connection to a new path.
      message.Control = {};
      (void)platform_->send_message(socket, &message, 0, &sent, nullptr, nullptr);
    }
  }
}

}  // namespace tamrin

#endif
