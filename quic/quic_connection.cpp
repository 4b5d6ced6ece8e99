/*
 * Server side of one QUIC connection, built on ngtcp2 and GnuTLS, that feeds a transport_ session.
 * Packets come in through deliver into a locked inbox, and events through push_event into an
 * EventQueue; both are drained on the connection's strand. Each input path ends in after_input,
 * which returns credit, shuts refused streams, starts the session once it runs, then flushes and
 * re-arms the expiry. The ngtcp2 callbacks reach the object through user_data. start must follow
 * make; drop marks the connection gone, cancels its timers and has the endpoint forget it.
 */
#include "quic/quic_connection.hpp"

#include <fmt/format.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <utility>

#include "core/crypto/random.hpp"
#include "quic/crypto_callbacks.hpp"
#include "quic/datagram_socket.hpp"
#include "quic/first_phase.hpp"
#include "quic/tls_server.hpp"

namespace tamrin {
namespace {

using namespace std::chrono_literals;

// The iPad must finish the QUIC and TLS handshake within this time of its first packet.
constexpr auto kHandshakeLimit = 5s;
// After the close, the last records have this long to reach the iPad.
constexpr auto kGrace = 200ms;
// A closed connection whose iPad never acknowledges its last records is not kept waiting for
// room in the writer beyond this: it no longer counts as live, so nothing else would bound it.
constexpr auto kFinishingLimit = 5s;
// Packets waiting for the connection's strand. When it is full the endpoint leaves further
// packets in the socket's buffer until the connection catches up.
constexpr std::size_t kInboxCapacity = 64;
// This bounds how many packets one flush writes; whatever remains goes out on a later flush or
// expiry.
constexpr std::size_t kMaxPacketsPerFlush = 64;
// Expiries handled at once, one inside the other, before the timer takes over.
constexpr int kMaxInlineExpiries = 4;
// Flow-control windows: a control stream needs little, and ngtcp2 keeps out-of-order data only
// up to these.
constexpr std::uint64_t kStreamWindow = 64 * 1024;
constexpr std::uint64_t kConnectionWindow = 256 * 1024;
// The largest DATAGRAM frame the peer may send, advertised in the transport parameters.
constexpr std::uint64_t kMaxDatagramFrameSize = 1200;

// ngtcp2 timestamps are steady_clock nanoseconds. arm_expiry converts expiries back on the same
// clock, so the two must stay on one clock.
ngtcp2_tstamp quic_now() {
  return static_cast<ngtcp2_tstamp>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

// Every ngtcp2 and TLS callback finds its connection through the raw pointer given as user_data in
// make, so the pointer is valid only while the QuicConnection lives.
QuicConnection* self_of(void* user_data) {
  return static_cast<QuicConnection*>(user_data);
}

// The path borrows the endpoints' address storage without copying, so both endpoints must outlive
// every use of it. The const_cast only fits ngtcp2's non-const field types.
ngtcp2_path path_between(const asio::ip::udp::endpoint& local,
                         const asio::ip::udp::endpoint& remote) {
  ngtcp2_path path{};
  path.local.addr =
      const_cast<ngtcp2_sockaddr*>(reinterpret_cast<const ngtcp2_sockaddr*>(local.data()));
  path.local.addrlen = static_cast<ngtcp2_socklen>(local.size());
  path.remote.addr =
      const_cast<ngtcp2_sockaddr*>(reinterpret_cast<const ngtcp2_sockaddr*>(remote.data()));
  path.remote.addrlen = static_cast<ngtcp2_socklen>(remote.size());
  return path;
}

// In a QUIC stream ID the 0x2 bit marks a unidirectional stream. For example, client streams 0 and
// 4 are bidirectional, while 2 and 6 are not.
bool is_bidirectional(std::int64_t id) {
  return (id & 0x2) == 0;
}

}  // namespace

// All four timers run on the connection's strand, so their handlers are serialized with packet and
// event processing. transport_ gets a source of fresh random nonces and a trace sink that stays
// empty unless tracing is on.
QuicConnection::QuicConnection(std::shared_ptr<const ConnectionContext> context,
                               std::shared_ptr<EndpointPort> endpoint, std::uint64_t number)
    : context_(std::move(context)),
      endpoint_(std::move(endpoint)),
      number_(number),
      strand_(asio::make_strand(context_->io)),
      expiry_timer_(strand_),
      tick_timer_(strand_),
      limit_timer_(strand_),
      grace_timer_(strand_),
      transport_(
          number, context_->config.max_streams, *context_->host, *context_->trust, *this,
          [] {
            Bytes32 nonce;
            fill_random(nonce);
            return nonce;
          },
          link_trace_sink()),
      events_(context_->config.event_queue_capacity) {}

// Builds the ngtcp2 server connection and its TLS session from the client's first packet header.
// It returns null if the reset token, the connection or the TLS session cannot be made. The partly
// built object is then released, and its destructor frees whatever was created.
std::shared_ptr<QuicConnection> QuicConnection::make(
    std::shared_ptr<const ConnectionContext> context, std::shared_ptr<EndpointPort> endpoint,
    std::uint64_t number, const ngtcp2_pkt_hd& header, const asio::ip::udp::endpoint& local,
    const asio::ip::udp::endpoint& remote) {
  std::shared_ptr<QuicConnection> self(
      new QuicConnection(std::move(context), std::move(endpoint), number));
  const ConnectionContext& shared = *self->context_;

  // The server's first own connection ID is kCidLength random bytes, the length at which the
  // endpoint reads destination IDs.
  self->own_cid_.datalen = EndpointPort::kCidLength;
  fill_random(std::span(self->own_cid_.data, self->own_cid_.datalen));

  ngtcp2_settings settings;
  ngtcp2_settings_default(&settings);
  // initial_ts comes from quic_now, the same clock every later ngtcp2 call is given.
  settings.initial_ts = quic_now();

  ngtcp2_transport_params params;
  ngtcp2_transport_params_default(&params);
  // Lifetime totals: they are never extended.
  params.initial_max_streams_bidi = 4;
  params.initial_max_streams_uni = 4;
  params.initial_max_stream_data_bidi_local = kStreamWindow;
  params.initial_max_stream_data_bidi_remote = kStreamWindow;
  params.initial_max_stream_data_uni = kStreamWindow;
  params.initial_max_data = kConnectionWindow;
  // When this 10 s idle timeout runs out, on_expiry gets NGTCP2_ERR_IDLE_CLOSE and closes the
  // session with "timed out".
  params.max_idle_timeout = 10 * NGTCP2_SECONDS;
  params.max_datagram_frame_size = kMaxDatagramFrameSize;
  // The server echoes the destination ID the client first chose, as QUIC requires of a server.
  params.original_dcid = header.dcid;
  if (ngtcp2_crypto_generate_stateless_reset_token(
          params.stateless_reset_token, shared.reset_secret.data(), shared.reset_secret.size(),
          &self->own_cid_) != 0) {
    return nullptr;
  }
  params.stateless_reset_token_present = 1;

  const ngtcp2_callbacks table = callbacks();
  const ngtcp2_path path = path_between(local, remote);
  // The client's source ID becomes this side's destination ID, and self.get() becomes the
  // user_data for all callbacks.
  if (ngtcp2_conn_server_new(&self->conn_, &header.scid, &self->own_cid_, &path, header.version,
                             &table, &settings, &params, nullptr, self.get()) != 0) {
    return nullptr;
  }
  // conn_ref_ is the pointer the TLS session carries. get_conn and check_client_certificate
  // recover the connection through it.
  self->conn_ref_.get_conn = get_conn;
  self->conn_ref_.user_data = self.get();
  auto tls =
      make_tls_server_session(*shared.credentials, &self->conn_ref_, check_client_certificate);
  if (!tls.ok()) {
    return nullptr;
  }
  self->tls_ = tls.value();
  ngtcp2_conn_set_tls_native_handle(self->conn_, self->tls_);
  return self;
}

// Each handle is null when make failed before creating it, so only what exists is freed.
QuicConnection::~QuicConnection() {
  if (conn_ != nullptr) {
    ngtcp2_conn_del(conn_);
  }
  if (tls_ != nullptr) {
    gnutls_deinit(tls_);
  }
}

// Records the start time and gives the handshake kHandshakeLimit; a handshake still unfinished
// then closes the session with "handshake timed out". leave_registry later reuses limit_timer_,
// and re-arming it cancels this wait.
void QuicConnection::start() {
  asio::dispatch(strand_, [self = shared_from_this()] {
    self->started_at_ = self->clock_now();
    self->limit_timer_.expires_after(kHandshakeLimit);
    self->limit_timer_.async_wait([self](const asio::error_code& error) {
      if (error || self->gone_ || self->handshake_done_) {
        return;
      }
      self->transport_.close({LinkEnd::Transport{"handshake timed out"}}, self->clock_now());
      self->after_input();
    });
  });
}

// Runs on the receiving thread. At capacity the packet is dropped without being copied. The packet
// that fills the inbox returns Full and sets holding_endpoint_, which process_inbox turns into
// resume_receiving. Only the first packet after a drain schedules process_inbox. For example, with
// 63 packets queued and a run already scheduled, the 64th returns Full and dispatches nothing.
QuicConnection::Delivery QuicConnection::deliver(ByteView packet,
                                                 const asio::ip::udp::endpoint& from,
                                                 const asio::ip::udp::endpoint& to) {
  bool full = false;
  {
    std::lock_guard lock(inbox_mutex_);
    if (inbox_.size() >= kInboxCapacity) {
      return Delivery::Dropped;
    }
    inbox_.push_back({Bytes(packet.begin(), packet.end()), from, to});
    full = inbox_.size() >= kInboxCapacity;
    holding_endpoint_ = holding_endpoint_ || full;
    if (inbox_scheduled_) {
      return full ? Delivery::Full : Delivery::Taken;
    }
    inbox_scheduled_ = true;
  }
  // Runs at once on the receiving thread when the connection is idle: no second thread has to
  // wake up for a pen datagram.
  asio::dispatch(strand_, [self = shared_from_this()] { self->process_inbox(); });
  return full ? Delivery::Full : Delivery::Taken;
}

// A dropped event returns false and schedules nothing. events_scheduled_ keeps to a single posted
// drain_events at a time.
bool QuicConnection::push_event(ConnectionEvent event) {
  if (!events_.push(std::move(event))) {
    return false;
  }
  if (!events_scheduled_.exchange(true)) {
    asio::post(strand_, [self = shared_from_this()] { self->drain_events(); });
  }
  return true;
}

// done runs on the strand whether or not the connection was still live.
void QuicConnection::endpoint_closed(std::function<void()> done) {
  asio::post(strand_, [self = shared_from_this(), done = std::move(done)] {
    if (!self->gone_) {
      self->transport_.close({LinkEnd::Transport{"the listener closed"}}, self->clock_now());
      self->close_quic();
    }
    done();
  });
}

// The connection leaves the endpoint's live count but keeps receiving its last acknowledgements.
// kFinishingLimit then bounds that on limit_timer_, after which close_quic ends it regardless.
void QuicConnection::leave_registry() {
  endpoint_->leave_registry(number_);
  limit_timer_.expires_after(kFinishingLimit);
  limit_timer_.async_wait([self = shared_from_this()](const asio::error_code& error) {
    if (!error && !self->gone_) {
      self->close_quic();
    }
  });
}

// The last records get kGrace before close_quic sends the close and drops the connection.
void QuicConnection::finish() {
  grace_timer_.expires_after(kGrace);
  grace_timer_.async_wait([self = shared_from_this()](const asio::error_code& error) {
    if (!error && !self->gone_) {
      self->close_quic();
    }
  });
}

// The whole inbox is swapped out under the lock, so packets are read without holding it while
// deliver fills a fresh inbox. Clearing inbox_scheduled_ lets the next deliver schedule another
// run. The endpoint is resumed before reading because the inbox is already empty.
void QuicConnection::process_inbox() {
  std::deque<Packet> packets;
  bool resume = false;
  {
    std::lock_guard lock(inbox_mutex_);
    packets.swap(inbox_);
    inbox_scheduled_ = false;
    resume = std::exchange(holding_endpoint_, false);
  }
  if (resume) {
    endpoint_->resume_receiving();
  }
  for (const Packet& packet : packets) {
    // A packet that ended the connection leaves the rest unread and skips after_input.
    if (gone_) {
      return;
    }
    read_packet(packet);
  }
  after_input();
}

void QuicConnection::read_packet(const Packet& packet) {
  // to is this side's address and from is the peer's, hence local=to and remote=from.
  const ngtcp2_path path = path_between(packet.to, packet.from);
  ngtcp2_pkt_info info{};
  const int rv = ngtcp2_conn_read_pkt(conn_, &path, &info, packet.bytes.data(), packet.bytes.size(),
                                      quic_now());
  if (rv == 0) {
    return;
  }
  if (rv == NGTCP2_ERR_DRAINING) {
    // The iPad closed the connection; nothing more may be sent.
    ngtcp2_connection_close_error error;
    ngtcp2_conn_get_connection_close_error(conn_, &error);
    transport_.close(
        {LinkEnd::Transport{error_text(fmt::format("closed by peer: {}", error.error_code))}},
        clock_now());
    // terminated_ keeps flush, arm_expiry, on_expiry and close_quic from sending anything more.
    terminated_ = true;
    drop();
    return;
  }
  // Any other read error closes the session, sending a CONNECTION_CLOSE unless the error asks for
  // a silent drop.
  fail(rv);
}

void QuicConnection::drain_events() {
  // The flag is cleared before the queue is taken, so an event pushed during this drain posts a
  // fresh drain instead of being stranded.
  events_scheduled_ = false;
  if (gone_ || !running_started_) {
    // Events wait in the queue until the session runs.
    return;
  }
  // Events are handled oldest first; a close kept from overflow comes last.
  for (ConnectionEvent& event : events_.take_all()) {
    transport_.event(std::move(event), clock_now());
  }
  after_input();
}

void QuicConnection::after_input() {
  if (gone_) {
    return;
  }
  // Credit is returned only after transport_ has taken the bytes. Each consumed chunk widens both
  // the stream window and the connection window by its size; for example, 300 bytes on stream 0
  // adds 300 to each.
  for (const auto& [stream, size] : consumed_) {
    ngtcp2_conn_extend_max_stream_offset(conn_, stream, size);
    ngtcp2_conn_extend_max_offset(conn_, size);
  }
  consumed_.clear();
  // Streams that transport_ refused on open are shut down here, outside the ngtcp2 callback that
  // opened them.
  for (std::int64_t stream : refused_streams_) {
    ngtcp2_conn_shutdown_stream(conn_, stream, 0);
  }
  refused_streams_.clear();
  // The first time the session runs, ticking starts and the held events are drained. drain_events
  // ends in after_input, which then flushes and arms the expiry, so this call returns.
  if (transport_.running() && !running_started_) {
    running_started_ = true;
    arm_tick();
    drain_events();
    return;
  }
  flush();
  arm_expiry();
}

// Each round offers the writer's unsent control-stream pieces and sends whatever packet ngtcp2
// builds. A blocked stream is not offered again in this flush, so later rounds still carry
// acknowledgements and other frames. A stream that is shut or gone ends the writer. written counts
// the stream bytes taken into the packet. A size of 0 means nothing is left to send.
void QuicConnection::flush() {
  if (gone_ || terminated_) {
    return;
  }
  std::array<std::uint8_t, 1500> buffer;
  ngtcp2_path_storage storage;
  ngtcp2_path_storage_zero(&storage);
  ngtcp2_pkt_info info{};
  bool stream_blocked = false;
  const ngtcp2_tstamp now = quic_now();
  ngtcp2_conn_stat stat;
  ngtcp2_conn_get_conn_stat(conn_, &stat);
  const std::uint64_t in_flight_before = stat.bytes_in_flight;
  // Rounds that end in continue still count toward kMaxPacketsPerFlush, so a flush always stops.
  for (std::size_t packets = 0; packets < kMaxPacketsPerFlush; ++packets) {
    std::array<ngtcp2_vec, ControlWriter::kCapacity> vectors{};
    std::size_t count = 0;
    std::int64_t stream = -1;
    const auto control = transport_.control_stream();
    if (control && !stream_blocked && !transport_.writer().ended()) {
      for (ByteView piece : transport_.writer().unsent()) {
        vectors[count++] = {const_cast<std::uint8_t*>(piece.data()), piece.size()};
      }
      if (count > 0) {
        stream = *control;
      }
    }
    ngtcp2_ssize written = -1;
    const ngtcp2_ssize size = ngtcp2_conn_writev_stream(
        conn_, &storage.path, &info, buffer.data(), buffer.size(), &written,
        NGTCP2_WRITE_STREAM_FLAG_NONE, stream, count > 0 ? vectors.data() : nullptr, count, now);
    if (size < 0) {
      if (size == NGTCP2_ERR_STREAM_DATA_BLOCKED) {
        stream_blocked = true;
        continue;
      }
      if (size == NGTCP2_ERR_STREAM_SHUT_WR || size == NGTCP2_ERR_STREAM_NOT_FOUND) {
        transport_.writer().end();
        continue;
      }
      fail(static_cast<int>(size));
      return;
    }
    if (written > 0) {
      transport_.control_sent(static_cast<std::size_t>(written), clock_now());
    }
    if (size == 0) {
      break;
    }
    send_on(storage.path, buffer.data(), static_cast<std::size_t>(size));
  }
  // Before the first round-trip sample ngtcp2 0.12 paces with its default 333 ms round trip,
  // which holds the handshake's second flight back for tens of milliseconds. Pacing spaces the
  // packets that count as in flight; an ACK-only packet does not, and pacing it would cost a
  // timer round trip after every ACK, that is after nearly every pen datagram.
  ngtcp2_conn_get_conn_stat(conn_, &stat);
  if (stat.first_rtt_sample_ts != UINT64_MAX && stat.bytes_in_flight > in_flight_before) {
    ngtcp2_conn_update_pkt_tx_time(conn_, now);
  }
}

void QuicConnection::arm_expiry() {
  if (gone_ || terminated_) {
    return;
  }
  // Re-arming a waiting timer cancels it, and the cancelled wait comes back as a handler of its
  // own plus a timer re-arm in the reactor. Nearly every packet moves ngtcp2's expiry later (the
  // idle deadline), so a wait that fires no later than needed is kept: firing early only means
  // one check that finds nothing due. Only an earlier expiry re-arms.
  const ngtcp2_tstamp expiry = ngtcp2_conn_get_expiry(conn_);
  // UINT64_MAX means ngtcp2 has no deadline at the moment.
  if (expiry == UINT64_MAX) {
    return;
  }
  if (expiry <= quic_now() && inline_expiries_ < kMaxInlineExpiries) {
    // Already due, as when ngtcp2 wants its ACK sent right after a packet: taken here it costs no
    // trip through the reactor. Bounded, so that a deadline that stays due falls back to the
    // timer.
    ++inline_expiries_;
    on_expiry();
    --inline_expiries_;
    return;
  }
  // armed_expiry_ is reset to UINT64_MAX when the wait fires, so the next expiry always arms
  // again.
  if (armed_expiry_ <= expiry) {
    return;
  }
  armed_expiry_ = expiry;
  // The generation makes a handler from a replaced wait return without acting, even if it ran
  // without being cancelled.
  const std::uint64_t generation = ++expiry_generation_;
  // ngtcp2's nanosecond timestamp is converted back to the steady_clock that quic_now reads.
  expiry_timer_.expires_at(std::chrono::steady_clock::time_point(
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::nanoseconds(expiry))));
  expiry_timer_.async_wait([self = shared_from_this(), generation](const asio::error_code& error) {
    if (error || generation != self->expiry_generation_) {
      return;
    }
    self->armed_expiry_ = UINT64_MAX;
    self->on_expiry();
  });
}

// An idle timeout ends the connection without sending anything; any other error goes through fail.
void QuicConnection::on_expiry() {
  if (gone_ || terminated_) {
    return;
  }
  const int rv = ngtcp2_conn_handle_expiry(conn_, quic_now());
  if (rv == NGTCP2_ERR_IDLE_CLOSE) {
    transport_.close({LinkEnd::Transport{error_text("timed out")}}, clock_now());
    terminated_ = true;
    drop();
    return;
  }
  if (rv != 0) {
    fail(rv);
    return;
  }
  after_input();
}

// Re-arms itself after each tick until the connection is gone or transport_ is closing.
void QuicConnection::arm_tick() {
  tick_timer_.expires_after(context_->config.tick);
  tick_timer_.async_wait([self = shared_from_this()](const asio::error_code& error) {
    if (error || self->gone_ || self->transport_.closing()) {
      return;
    }
    self->transport_.tick(self->clock_now());
    self->after_input();
    self->arm_tick();
  });
}

// Runs inside an ngtcp2 callback while a packet is being read. A refusal closes the session with
// its text. Otherwise transport_ runs with the time recorded in start, and the after_input that
// follows the read starts ticking and drains the events.
void QuicConnection::on_handshake_completed() {
  handshake_done_ = true;
  limit_timer_.cancel();
  const std::uint64_t now = clock_now();
  const HandshakeFacts facts{peer_leaf_certificate(tls_), export_channel_binding(tls_)};
  auto passed = pass_first_phase(*context_->trust, facts, context_->config.versions,
                                 context_->identity->fingerprint, now);
  if (!passed.ok()) {
    transport_.close({LinkEnd::Transport{passed.error()}}, now);
    return;
  }
  transport_.run(std::move(passed->config), std::move(passed->peer), started_at_);
}

// A TLS failure carries the TLS alert in the close, and any other error carries its ngtcp2 code. A
// connection that is already terminated, or an error of NGTCP2_ERR_DROP_CONN, sends nothing.
void QuicConnection::fail(int error) {
  ngtcp2_connection_close_error close;
  std::string text;
  if (error == NGTCP2_ERR_CRYPTO) {
    const std::uint8_t alert = ngtcp2_conn_get_tls_alert(conn_);
    ngtcp2_connection_close_error_set_transport_error_tls_alert(&close, alert, nullptr, 0);
    text = fmt::format("the cryptographic handshake failed: TLS alert {}", alert);
  } else {
    ngtcp2_connection_close_error_set_transport_error_liberr(&close, error, nullptr, 0);
    text = ngtcp2_strerror(error);
  }
  transport_.close({LinkEnd::Transport{error_text(std::move(text))}}, clock_now());
  if (!terminated_ && error != NGTCP2_ERR_DROP_CONN) {
    send_connection_close(close);
  }
  terminated_ = true;
  drop();
}

// Sends an application close with code 0 after a last flush. When the connection is already
// terminated, only drop runs.
void QuicConnection::close_quic() {
  if (!terminated_) {
    // What the writer still holds goes out first, as far as the iPad's credit allows.
    flush();
  }
  if (!terminated_) {
    ngtcp2_connection_close_error close;
    ngtcp2_connection_close_error_set_application_error(&close, 0, nullptr, 0);
    send_connection_close(close);
    terminated_ = true;
  }
  drop();
}

// Nothing is sent when ngtcp2 writes no bytes.
void QuicConnection::send_connection_close(const ngtcp2_connection_close_error& close) {
  std::array<std::uint8_t, 1500> buffer;
  ngtcp2_path_storage storage;
  ngtcp2_path_storage_zero(&storage);
  ngtcp2_pkt_info info{};
  const ngtcp2_ssize size = ngtcp2_conn_write_connection_close(
      conn_, &storage.path, &info, buffer.data(), buffer.size(), &close, quic_now());
  if (size > 0) {
    send_on(storage.path, buffer.data(), static_cast<std::size_t>(size));
  }
}

void QuicConnection::send_on(const ngtcp2_path& path, const std::uint8_t* data, std::size_t size) {
  endpoint_->send_packet(endpoint_from(path.local.addr, path.local.addrlen),
                         endpoint_from(path.remote.addr, path.remote.addrlen),
                         ByteView(data, size));
}

// gone_ makes this run once. Cancelled timers hand their waiting handlers an error, and forget
// lets the endpoint release its references; the handlers' self captures keep the object alive
// until they run.
void QuicConnection::drop() {
  if (gone_) {
    return;
  }
  gone_ = true;
  expiry_timer_.cancel();
  tick_timer_.cancel();
  limit_timer_.cancel();
  grace_timer_.cancel();
  endpoint_->forget(*this);
}

// Before the handshake completes, a reason gets the prefix "handshake: ", as in "handshake: timed
// out".
std::string QuicConnection::error_text(std::string text) const {
  return handshake_done_ ? text : "handshake: " + text;
}

std::uint64_t QuicConnection::clock_now() const {
  return context_->config.clock();
}

ngtcp2_conn* QuicConnection::get_conn(ngtcp2_crypto_conn_ref* ref) {
  return self_of(ref->user_data)->conn_;
}

// This is the GnuTLS verify hook: the session pointer is the conn_ref_ set in make. It returns 0
// to accept and -1 to abort the handshake.
int QuicConnection::check_client_certificate(gnutls_session_t session) {
  auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
  QuicConnection* self = self_of(ref->user_data);
  const std::optional<Bytes> leaf = peer_leaf_certificate(session);
  const bool accepted = self->context_->verifier.verify_client_certificate(
      leaf ? std::optional<ByteView>(*leaf) : std::nullopt, self->clock_now());
  return accepted ? 0 : -1;
}

// Starts from the shared server crypto callbacks and adds this connection's own. Each lambda
// captures nothing, so it converts to ngtcp2's function pointers and finds its connection through
// user_data.
ngtcp2_callbacks QuicConnection::callbacks() {
  ngtcp2_callbacks table = crypto_callbacks(QuicSide::Server);
  // A new ID gets random bytes and a reset token derived from the listener's secret, and is
  // registered with the endpoint so its packets route here.
  table.get_new_connection_id = [](ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token,
                                   std::size_t size, void* user_data) {
    QuicConnection* self = self_of(user_data);
    cid->datalen = size;
    fill_random(std::span(cid->data, size));
    const auto& secret = self->context_->reset_secret;
    if (ngtcp2_crypto_generate_stateless_reset_token(token, secret.data(), secret.size(), cid) !=
        0) {
      return static_cast<int>(NGTCP2_ERR_CALLBACK_FAILURE);
    }
    self->endpoint_->add_cid(*cid, self->shared_from_this());
    return 0;
  };
  table.remove_connection_id = [](ngtcp2_conn*, const ngtcp2_cid* cid, void* user_data) {
    self_of(user_data)->endpoint_->remove_cid(*cid);
    return 0;
  };
  table.handshake_completed = [](ngtcp2_conn*, void* user_data) {
    self_of(user_data)->on_handshake_completed();
    return 0;
  };
  // A refused stream is only recorded here; after_input shuts it down.
  table.stream_open = [](ngtcp2_conn*, std::int64_t stream, void* user_data) {
    QuicConnection* self = self_of(user_data);
    if (!self->transport_.stream_opened(stream, is_bidirectional(stream), self->clock_now())) {
      self->refused_streams_.push_back(stream);
    }
    return 0;
  };
  // Bytes go straight to transport_, and FIN ends the stream after its last bytes. The size is
  // queued so that after_input returns credit only for what transport_ has taken.
  table.recv_stream_data = [](ngtcp2_conn*, std::uint32_t flags, std::int64_t stream, std::uint64_t,
                              const std::uint8_t* data, std::size_t size, void* user_data, void*) {
    QuicConnection* self = self_of(user_data);
    const std::uint64_t now = self->clock_now();
    self->transport_.stream_bytes(stream, ByteView(data, size), now);
    if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) {
      self->transport_.stream_ended(stream, now);
    }
    self->consumed_.emplace_back(stream, size);
    return 0;
  };
  // offset + size is how far the control stream is acknowledged; for example, 100 bytes at offset
  // 200 acknowledges up to 300.
  table.acked_stream_data_offset = [](ngtcp2_conn*, std::int64_t stream, std::uint64_t offset,
                                      std::uint64_t size, void* user_data, void*) {
    QuicConnection* self = self_of(user_data);
    if (self->transport_.control_stream() == stream) {
      self->transport_.control_acknowledged(offset + size);
    }
    return 0;
  };
  table.stream_reset = [](ngtcp2_conn*, std::int64_t stream, std::uint64_t,
                          std::uint64_t error_code, void* user_data, void*) {
    QuicConnection* self = self_of(user_data);
    self->transport_.stream_failed(
        stream, fmt::format("stream reset by peer: error {}", error_code), self->clock_now());
    return 0;
  };
  // STOP_SENDING on the control stream ends the writer, so flush stops offering that stream.
  table.stream_stop_sending = [](ngtcp2_conn*, std::int64_t stream, std::uint64_t, void* user_data,
                                 void*) {
    QuicConnection* self = self_of(user_data);
    if (self->transport_.control_stream() == stream) {
      self->transport_.writer().end();
    }
    return 0;
  };
  table.recv_datagram = [](ngtcp2_conn*, std::uint32_t, const std::uint8_t* data, std::size_t size,
                           void* user_data) {
    QuicConnection* self = self_of(user_data);
    self->transport_.datagram(ByteView(data, size), self->clock_now());
    return 0;
  };
  return table;
}

}  // namespace tamrin
