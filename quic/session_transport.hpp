#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/bytes.hpp"
#include "core/crypto/certificate_reader.hpp"
#include "core/link/link_end.hpp"
#include "core/link/link_port.hpp"
#include "core/link/session.hpp"
#include "core/link/session_action.hpp"
#include "core/trust/shared_trust_state.hpp"
#include "quic/connection_event.hpp"
#include "quic/control_writer.hpp"
#include "quic/link_trace.hpp"
#include "quic/transport_port.hpp"

namespace tamrin {

// The decisions of one Wi-Fi connection once it runs a session, without any I/O: which stream
// is the control stream, the send queue between the session and the control stream's writer,
// the events from the host, carrying out each session action, and the one close. The QUIC
// driver feeds it what happens on the connection, all on the connection's own task, and sends
// what the writer holds.
class SessionTransport {
 public:
  static constexpr std::size_t kControlReadSize = 260;
  static constexpr std::size_t kMaxPending = 32;
  static constexpr std::size_t kMaxInFlight = 4;
  // Written records the iPad has not acknowledged: at most about 66 KB, as a record carries at
  // most 256 payload bytes. A working iPad acknowledges within a round trip, and no iPad gets
  // this many answers in one.
  static constexpr std::size_t kMaxUnacknowledged = 256;

  // Draws the connector's 32-byte ceremony nonces.
  using Random = std::function<Bytes32()>;

  SessionTransport(std::uint64_t connection, std::size_t max_streams, LinkPort& host,
                   SharedTrustState& trust, TransportPort& port, Random random,
                   TraceSink trace = {});

  // The first phase is over: the session starts with what TLS established. Its handshake limit
  // counts from `started_at`, when the connection task began.
  void run(SessionConfig config, std::optional<PeerCertificate> peer, std::uint64_t started_at);

  // The iPad opened a stream. False when it is one too many: the driver drops it.
  bool stream_opened(std::int64_t id, bool bidirectional, std::uint64_t now);
  // Bytes that arrived on a stream, in order.
  void stream_bytes(std::int64_t id, ByteView bytes, std::uint64_t now);
  // The iPad finished a stream.
  void stream_ended(std::int64_t id, std::uint64_t now);
  // A stream failed (reset by the iPad, or the writer's half refused).
  void stream_failed(std::int64_t id, std::string text, std::uint64_t now);
  void datagram(ByteView bytes, std::uint64_t now);
  void tick(std::uint64_t now);
  void event(ConnectionEvent event, std::uint64_t now);

  // The writer handed `n` more bytes to the control stream; records wholly written leave the
  // in-flight count. At kMaxUnacknowledged written records the link ends with ControlQueueFull.
  void control_sent(std::size_t n, std::uint64_t now);
  // The iPad acknowledged the control stream up to `end`.
  void control_acknowledged(std::uint64_t end) { writer_.acknowledged(end); }

  // Runs once; later calls only discard their reason.
  void close(LinkEnd end, std::uint64_t now);

  bool closing() const { return closing_; }
  bool running() const { return session_.has_value(); }
  std::optional<std::int64_t> control_stream() const { return control_stream_; }
  ControlWriter& writer() { return writer_; }
  const Session* session() const { return session_ ? &*session_ : nullptr; }
  std::size_t pending() const { return pending_.size(); }

 private:
  void feed_control(ByteView bytes, std::uint64_t now);
  void bytes_on_other_stream(std::uint64_t now);
  void carry_out(const SessionActions& actions, std::uint64_t now);
  void carry_out_one(const SessionAction& action, std::uint64_t now);
  void queue_record(Bytes record, std::uint64_t now);
  void hand_over(std::uint64_t now);
  // Finishing: the remaining records go to the writer as it makes room.
  void hand_over_final();
  void without_certificate(std::uint64_t now);
  // The line is built only when tracing is on.
  template <typename... Args>
  void trace(fmt::format_string<Args...> format, Args&&... args) const {
    if (trace_) {
      trace_(fmt::format("{}: {}", label_, fmt::format(format, std::forward<Args>(args)...)));
    }
  }

  const std::uint64_t connection_;
  const LinkKey link_;
  const std::string label_;
  const std::size_t max_streams_;
  LinkPort& host_;
  SharedTrustState& trust_;
  TransportPort& port_;
  const Random random_;
  const TraceSink trace_;

  std::optional<Session> session_;
  std::optional<PeerCertificate> peer_;
  std::size_t streams_ = 0;
  std::optional<std::int64_t> control_stream_;
  std::deque<Bytes> pending_;
  std::size_t in_flight_ = 0;
  ControlWriter writer_;
  bool closing_ = false;
  bool finished_ = false;
};

}  // namespace tamrin
