#pragma once

#include <array>
#include <asio.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/bytes.hpp"
#include "core/result.hpp"

namespace tamrin {

// One datagram taken from the socket. Its bytes stay in the socket's buffer until the next
// receive.
struct ReceivedDatagram {
  std::size_t size = 0;
  asio::ip::udp::endpoint from;
  // The local address it reached, with the bound port, written in the socket's family; the
  // bound address when the system did not say.
  asio::ip::udp::endpoint to;
  // Datagrams the system has dropped on this socket since it opened, as far as it tells (Linux
  // does, Windows does not).
  std::optional<std::uint32_t> system_drops;
};

// The source address a reply carries, chosen by the system when absent.
struct ReplySource {
  enum class Family : std::uint8_t { V4, V6 };
  Family family = Family::V4;
  asio::ip::address_v4 v4;
  asio::ip::address_v6 v6;
};

// Where a datagram that reached `destination` arrived, as a socket bound to `bound` names it: a
// dual-stack socket writes IPv4 addresses in their IPv4-mapped IPv6 form.
asio::ip::udp::endpoint reached_endpoint(const asio::ip::address& destination,
                                         const asio::ip::udp::endpoint& bound);

// The source to ask for when replying from `local`: an IPv4 source for IPv4 and IPv4-mapped
// addresses (both systems take an IPv4 source on a dual-stack socket), an IPv6 one otherwise,
// none for an unspecified address.
std::optional<ReplySource> reply_source(const asio::ip::udp::endpoint& local);

// A system socket address as an endpoint; `size` bytes of `address`.
asio::ip::udp::endpoint endpoint_from(const void* address, std::size_t size);

// The listener's UDP socket. It learns which local address each datagram reached and sends each
// reply from that address: bound to the unspecified address, a socket otherwise answers from
// whatever address the route picks, and a client that reached another one drops the answer. An
// IPv6 socket on the unspecified address also takes IPv4, whatever the system's default.
class DatagramSocket {
 public:
  // What the socket asks of the system for its receive buffer; the system may grant less. Room
  // for over a thousand pen datagrams, yet not so deep that a flood of garbage queued ahead of a
  // drawing iPad's packets delays them by tens of milliseconds (1 MiB did, and its link timed
  // out in the flood fault run).
  static constexpr int kReceiveBufferBytes = 1 << 18;

  using Executor = asio::strand<asio::io_context::executor_type>;
  using Handler = std::function<void(const asio::error_code&, const ReceivedDatagram&)>;

  static Result<std::unique_ptr<DatagramSocket>, std::string> open(
      const Executor& executor, const asio::ip::udp::endpoint& address);
  ~DatagramSocket();
  DatagramSocket(const DatagramSocket&) = delete;
  DatagramSocket& operator=(const DatagramSocket&) = delete;

  const asio::ip::udp::endpoint& local_endpoint() const { return local_endpoint_; }
  // The receive buffer the system granted, in bytes, as it reports it.
  std::size_t receive_buffer_bytes() const { return receive_buffer_bytes_; }

  // Waits for the next datagram; `handler` runs on the executor. One wait at a time.
  void async_receive(Handler handler);
  // The next datagram if the socket holds one, without waiting.
  std::optional<ReceivedDatagram> try_receive();
  // The bytes of the datagram last received.
  ByteView data(const ReceivedDatagram& datagram) const {
    return ByteView(buffer_.data(), datagram.size);
  }
  // Sends from `from` (the address the peer reached) to `to` without waiting; a full send
  // buffer loses the datagram, which QUIC recovers from. Safe beside receiving on another
  // thread.
  void send(const asio::ip::udp::endpoint& from, const asio::ip::udp::endpoint& to,
            ByteView datagram);
  void close();
  bool is_open() const { return socket_.is_open(); }

 private:
  struct Platform;

  explicit DatagramSocket(const Executor& executor);
  // Asks the system for each datagram's destination; before bind.
  Result<void, std::string> prepare_platform(bool ipv6);

  Executor executor_;
  asio::ip::udp::socket socket_;
  asio::ip::udp::endpoint local_endpoint_;
  std::size_t receive_buffer_bytes_ = 0;
  // Receiving runs one datagram at a time, so the buffer needs no lock.
  std::array<std::uint8_t, 65536> buffer_{};
  std::unique_ptr<Platform> platform_;
};

}  // namespace tamrin
