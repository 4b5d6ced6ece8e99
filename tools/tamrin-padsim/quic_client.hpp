#pragma once

#include <asio.hpp>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/bytes.hpp"
#include "core/crypto/peer_fingerprint.hpp"
#include "core/result.hpp"
#include "core/wire/results.hpp"

namespace tamrin::padsim {

// One client connection's TLS and QUIC choices, including the faults a test may ask for.
struct QuicClientConfig {
  asio::ip::udp::endpoint remote;
  // The client certificate and its PKCS#8 key, both DER; no certificate when empty.
  Bytes certificate;
  Bytes private_key;
  // The ALPN protocol offered; none at all when absent.
  std::optional<std::string> alpn = std::string("lintra/1");
  // The connector's key fingerprint the server certificate must carry; any when absent.
  std::optional<PeerFingerprint> pinned;
  // Send the first flight, then neither read nor send anything.
  bool stall_handshake = false;
  // Each datagram in a packet of its own, as a phone sends a sample the moment it is drawn: a
  // burst then reaches the server as that many UDP datagrams, not a few packets that carry many.
  bool datagram_per_packet = false;
};

// How a connection ended, from the client's point of view.
struct QuicEnd {
  enum class Kind : std::uint8_t {
    Local,      // this side closed
    Peer,       // the server closed: transport or application close
    Handshake,  // the TLS handshake failed on this side (including a fingerprint mismatch)
    Timeout,    // the idle timeout ran out
    Failure,    // the socket or the QUIC library failed
  };
  Kind kind = Kind::Local;
  std::string text;
};

// What the connection reports. Called from the I/O context's thread, never from inside the QUIC
// library's callbacks, so a handler may send and close.
class QuicClientEvents {
 public:
  virtual ~QuicClientEvents() = default;
  // HANDSHAKE_DONE: the server has accepted the client certificate.
  virtual void on_confirmed() = 0;
  virtual void on_stream_data(std::int64_t stream_id, ByteView data, bool fin) = 0;
  virtual void on_datagram(ByteView data) = 0;
  // Once; nothing is reported after it.
  virtual void on_closed(const QuicEnd& end) = 0;
};

// A thin QUIC client over ngtcp2 and GnuTLS on one UDP socket: it performs the handshake with
// the configured certificate, ALPN and pin, carries stream data and datagrams, and reports what
// arrives. It makes no protocol decisions of the link.
class QuicClient {
 public:
  // Starts the handshake. The events object must outlive the client.
  static Result<std::unique_ptr<QuicClient>, std::string> connect(asio::io_context& io,
                                                                  QuicClientConfig config,
                                                                  QuicClientEvents& events);
  virtual ~QuicClient() = default;

  virtual Result<std::int64_t, std::string> open_bidi_stream() = 0;
  virtual Result<std::int64_t, std::string> open_uni_stream() = 0;
  // Queued and sent as flow control allows; kept until acknowledged.
  virtual void send_stream(std::int64_t stream_id, Bytes data) = 0;
  // Ends the stream after what is queued; on a stream without data this only makes it known.
  virtual void finish_stream(std::int64_t stream_id) = 0;
  // Queued while the congestion window is full; dropped only when the connection can never
  // carry it (too large, or the server takes no datagrams).
  virtual void send_datagram(Bytes datagram) = 0;
  // Whether every byte queued on the stream has been acknowledged.
  virtual bool stream_acknowledged(std::int64_t stream_id) const = 0;
  // CONNECTION_CLOSE with application error code 0.
  virtual void close() = 0;
  // Stops all I/O without a word to the server and without reporting on_closed.
  virtual void abandon() = 0;

  // The TLS exporter "EXPORTER-lintra-pair-v1", 32 bytes; valid once confirmed.
  virtual const Bytes32& channel_binding() const = 0;
  // The key fingerprint of the server certificate, once the handshake has seen it.
  virtual const std::optional<PeerFingerprint>& server_fingerprint() const = 0;
  // Datagrams handed over and those the connection could not take.
  virtual std::uint64_t datagrams_sent() const = 0;
  virtual std::uint64_t datagrams_dropped() const = 0;
  // Datagrams waiting for the congestion window.
  virtual std::size_t datagrams_queued() const = 0;
};

// Nanoseconds of the monotonic clock: the QUIC library's time base and the pen timestamps.
std::uint64_t monotonic_now();

}  // namespace tamrin::padsim
