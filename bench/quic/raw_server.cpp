/*
 * Runs a one-connection QUIC server over loopback UDP as a benchmark floor. The constructor binds
 * a port the kernel chooses and starts run() on its own thread; stop() raises an atomic flag that
 * the loop checks at least every 10 ms. run() polls the socket and builds the ngtcp2 server
 * connection from the first packet that ngtcp2_accept takes. It feeds every later datagram to that
 * connection and, after each turn, flushes whatever ngtcp2 has to send. Each DATAGRAM frame
 * received reaches the recv_datagram callback, which finds the arrival vector through the
 * Connection given as ngtcp2 user data and stamps it by the sequence number inside.
 */
#include "bench/quic/raw_server.hpp"

#include <netinet/in.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include "core/crypto/random.hpp"
#include "quic/crypto_callbacks.hpp"
#include "quic/tls_server.hpp"
#include "tools/tamrin-padsim/quic_client.hpp"

namespace tamrin::bench {
namespace {

// Per-connection state handed to ngtcp2 as user data and, through ref, to the crypto layer. It
// lives on run()'s stack for the whole loop, so pointers to it stay valid until the connection is
// deleted.
struct Connection {
  ngtcp2_conn* conn = nullptr;
  gnutls_session_t tls = nullptr;
  ngtcp2_crypto_conn_ref ref{};
  std::vector<std::uint64_t>* arrivals = nullptr;
};

// Lets the crypto callbacks reach the ngtcp2 connection from a conn_ref whose user_data is the
// Connection.
ngtcp2_conn* get_conn(ngtcp2_crypto_conn_ref* ref) {
  return static_cast<Connection*>(ref->user_data)->conn;
}

// Given as the client certificate check of the TLS session; it returns 0 for every session,
// whatever the client presents.
int accept_any(gnutls_session_t) {
  return 0;
}

ngtcp2_callbacks callbacks() {
  ngtcp2_callbacks table = crypto_callbacks(QuicSide::Server);
  table.get_new_connection_id = random_connection_id;
  table.recv_datagram = [](ngtcp2_conn*, std::uint32_t, const std::uint8_t* data, std::size_t size,
                           void* user_data) {
    const std::uint64_t now = padsim::monotonic_now();
    auto& arrivals = *static_cast<Connection*>(user_data)->arrivals;
    // Only datagrams of at least 12 bytes carry a sequence, read as 8 bytes little-endian from
    // offset 4: bytes 4..11 of 05 00 00 00 00 00 00 00 give 5. A sequence past the vector's end is
    // dropped, and a repeated one overwrites the earlier time.
    if (size >= 12) {
      std::uint64_t sequence = 0;
      for (int i = 0; i < 8; ++i) {
        sequence |= std::uint64_t{data[4 + i]} << (8 * i);
      }
      if (sequence < arrivals.size()) {
        arrivals[sequence] = now;
      }
    }
    return 0;
  };
  return table;
}

}  // namespace

RawServer::RawServer(const LinkIdentity& identity, std::size_t capacity)
    : identity_(identity), arrivals_(capacity, 0) {
  fd_ = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { run(); });
}

// The thread is joined before the socket closes, so run() never polls a closed descriptor.
RawServer::~RawServer() {
  stop();
  close(fd_);
}

void RawServer::stop() {
  stop_ = true;
  if (thread_.joinable()) {
    thread_.join();
  }
}

void RawServer::run() {
  auto credentials = TlsCredentials::make(identity_).value();
  Connection connection;
  connection.arrivals = &arrivals_;
  sockaddr_in local{};
  socklen_t local_size = sizeof local;
  getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &local_size);
  sockaddr_in remote{};
  std::array<std::uint8_t, 65536> buffer;
  std::array<std::uint8_t, 1500> out;
  const ngtcp2_callbacks table = callbacks();

  while (!stop_) {
    // Without a connection or a pending timer, the loop waits at most 10 ms, which bounds how long
    // stop() waits for stop_ to be seen.
    int timeout_ms = 10;
    if (connection.conn) {
      const ngtcp2_tstamp expiry = ngtcp2_conn_get_expiry(connection.conn);
      const ngtcp2_tstamp now = padsim::monotonic_now();
      // Timestamps are in nanoseconds. A timer 3.5 ms away gives a 3 ms wait, and one 25 ms away
      // is capped at 10 ms. An overdue timer is handled now, and the poll does not block.
      if (expiry <= now) {
        ngtcp2_conn_handle_expiry(connection.conn, now);
        timeout_ms = 0;
      } else if (expiry != UINT64_MAX) {
        timeout_ms = static_cast<int>(std::min<ngtcp2_tstamp>((expiry - now) / 1'000'000, 10));
      }
    }
    pollfd wait{fd_, POLLIN, 0};
    if (poll(&wait, 1, timeout_ms) > 0) {
      socklen_t remote_size = sizeof remote;
      const ssize_t size = recvfrom(fd_, buffer.data(), buffer.size(), 0,
                                    reinterpret_cast<sockaddr*>(&remote), &remote_size);
      if (size <= 0) {
        continue;
      }
      ngtcp2_path path{{reinterpret_cast<ngtcp2_sockaddr*>(&local), sizeof local},
                       {reinterpret_cast<ngtcp2_sockaddr*>(&remote), sizeof remote},
                       nullptr};
      // Only the first packet that ngtcp2_accept takes creates the connection. After that, every
      // datagram, from whatever address, is read into that one connection.
      if (!connection.conn) {
        ngtcp2_pkt_hd header;
        if (ngtcp2_accept(&header, buffer.data(), static_cast<std::size_t>(size)) != 0) {
          continue;
        }
        ngtcp2_cid own;
        // The server's own 16-byte random connection ID. The client's source ID becomes the
        // destination, and the client's first destination ID goes back as original_dcid in the
        // transport parameters.
        own.datalen = 16;
        fill_random(std::span(own.data, own.datalen));
        ngtcp2_settings settings;
        ngtcp2_settings_default(&settings);
        settings.initial_ts = padsim::monotonic_now();
        ngtcp2_transport_params params;
        ngtcp2_transport_params_default(&params);
        params.initial_max_streams_bidi = 4;
        params.initial_max_streams_uni = 4;
        params.initial_max_stream_data_bidi_remote = 64 * 1024;
        params.initial_max_data = 256 * 1024;
        params.max_idle_timeout = 10 * NGTCP2_SECONDS;
        params.max_datagram_frame_size = 1200;
        params.original_dcid = header.dcid;
        ngtcp2_conn_server_new(&connection.conn, &header.scid, &own, &path, header.version, &table,
                               &settings, &params, nullptr, &connection);
        // ref is filled before the TLS session is made from it, and the session is attached to the
        // connection before any packet is read.
        connection.ref = {get_conn, &connection};
        connection.tls = make_tls_server_session(*credentials, &connection.ref, accept_any).value();
        ngtcp2_conn_set_tls_native_handle(connection.conn, connection.tls);
      }
      ngtcp2_pkt_info info{};
      ngtcp2_conn_read_pkt(connection.conn, &path, &info, buffer.data(),
                           static_cast<std::size_t>(size), padsim::monotonic_now());
    }
    if (!connection.conn) {
      continue;
    }
    ngtcp2_path_storage storage;
    ngtcp2_path_storage_zero(&storage);
    ngtcp2_pkt_info info{};
    // Writes until ngtcp2 returns 0 (nothing more to send) or an error, sending each packet to the
    // address of the last datagram received.
    for (;;) {
      const ngtcp2_ssize size = ngtcp2_conn_write_pkt(
          connection.conn, &storage.path, &info, out.data(), out.size(), padsim::monotonic_now());
      if (size <= 0) {
        break;
      }
      sendto(fd_, out.data(), static_cast<std::size_t>(size), 0,
             reinterpret_cast<sockaddr*>(&remote), sizeof remote);
    }
    ngtcp2_conn_stat stat;
    ngtcp2_conn_get_conn_stat(connection.conn, &stat);
    // The transmit time is updated only once the connection has its first RTT sample.
    if (stat.first_rtt_sample_ts != UINT64_MAX) {
      ngtcp2_conn_update_pkt_tx_time(connection.conn, padsim::monotonic_now());
    }
  }
  // Both are freed only if a first packet created them.
  if (connection.conn) {
    ngtcp2_conn_del(connection.conn);
  }
  if (connection.tls) {
    gnutls_deinit(connection.tls);
  }
}

}  // namespace tamrin::bench
