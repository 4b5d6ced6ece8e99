/*
 * Implements a QUIC client with ngtcp2 and GnuTLS over a connected UDP socket. start opens the
 * socket, prepares TLS, creates the connection and sends the first flight; after that a single
 * receive loop feeds each packet to handle_packet, and a timer hands ngtcp2's expiries to it.
 * Callers queue stream bytes and datagrams, which a posted flush hands to ngtcp2 in order:
 * streams, then datagrams, then other packets. Events raised inside ngtcp2 callbacks are deferred
 * until the library returns, and finish ends the connection once, reporting on_closed.
 */
#include "tools/tamrin-padsim/quic_client.hpp"

#include <fmt/format.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <array>
#include <chrono>
#include <cstring>
#include <map>

#include "core/crypto/certificate_reader.hpp"
#include "core/crypto/random.hpp"
#include "quic/crypto_callbacks.hpp"

namespace tamrin::padsim {

// Timestamps from the steady clock in nanoseconds; arm_timer converts ngtcp2's expiry back onto
// the same clock, so both must stay on steady_clock.
std::uint64_t monotonic_now() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

namespace {

// Length of both random connection IDs chosen in start.
constexpr std::size_t kCidLength = 18;
// Size of every packet buffer given to ngtcp2, which bounds each UDP payload sent.
constexpr std::size_t kMaxPacket = 1452;
// TLS 1.3 only, with the AEADs QUIC defines; signature schemes stay at the library's defaults so
// that a P-384 or RSA client key can still sign (the server is the one that refuses it).
constexpr const char* kPriority =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:+CHACHA20-POLY1305:"
    "%DISABLE_TLS13_COMPAT_MODE";
// Label for the TLS exporter that fills binding_ once the handshake is confirmed.
constexpr std::string_view kExporterLabel = "EXPORTER-lintra-pair-v1";

// Outgoing bytes of one stream. ngtcp2 does not copy stream data, so every chunk stays where it
// is until the peer has acknowledged all of it.
struct OutStream {
  // Popped only in acked_stream_data_offset, after the peer acknowledges each chunk's last byte.
  std::deque<Bytes> chunks;
  // Stream offset of the first byte of chunks.front().
  std::uint64_t base = 0;
  // Stream offset of the next byte to hand to ngtcp2.
  std::uint64_t sent = 0;
  // Stream offset just past the last byte queued by send_stream; sent below it means data is
  // waiting.
  std::uint64_t queued_end = 0;
  // Set when ngtcp2 refuses this stream during one flush and cleared at the start of the next, so
  // other streams and packets can proceed meanwhile.
  bool blocked = false;
  // FIN goes out with the last queued byte, or alone once everything has been sent.
  bool fin_wanted = false;
  bool fin_sent = false;
};

class Client final : public QuicClient {
 public:
  Client(asio::io_context& io, QuicClientConfig config, QuicClientEvents& events)
      : io_(io), config_(std::move(config)), events_(events), socket_(io), timer_(io) {}

  // The connection is deleted before the TLS session it holds, then the credentials the session
  // used.
  ~Client() override {
    if (conn_)
      ngtcp2_conn_del(conn_);
    if (session_)
      gnutls_deinit(session_);
    if (credentials_)
      gnutls_certificate_free_credentials(credentials_);
  }

  Result<void, std::string> start();

  // streams_[id] creates an empty entry so flush and stream_acknowledged know the stream before
  // any data is queued.
  Result<std::int64_t, std::string> open_bidi_stream() override {
    std::int64_t id = -1;
    if (const int rv = ngtcp2_conn_open_bidi_stream(conn_, &id, nullptr); rv != 0)
      return Err{std::string(ngtcp2_strerror(rv))};
    streams_[id];
    return id;
  }

  Result<std::int64_t, std::string> open_uni_stream() override {
    std::int64_t id = -1;
    if (const int rv = ngtcp2_conn_open_uni_stream(conn_, &id, nullptr); rv != 0)
      return Err{std::string(ngtcp2_strerror(rv))};
    streams_[id];
    return id;
  }

  // Empty data is ignored; the bytes are kept until acknowledged, and the flush runs later from
  // the event loop rather than inside this call.
  void send_stream(std::int64_t stream_id, Bytes data) override {
    if (closed_ || data.empty())
      return;
    OutStream& stream = streams_[stream_id];
    stream.queued_end += data.size();
    stream.chunks.push_back(std::move(data));
    schedule_flush();
  }

  void finish_stream(std::int64_t stream_id) override {
    if (closed_)
      return;
    streams_[stream_id].fin_wanted = true;
    schedule_flush();
  }

  // Queued datagrams go out only after handshake confirmation, since flush skips them until
  // confirmed_ is set.
  void send_datagram(Bytes datagram) override {
    if (closed_)
      return;
    datagrams_.push_back(std::move(datagram));
    schedule_flush();
  }

  // Counts as acknowledged when every queued chunk has been popped, and also for an id this client
  // never used.
  bool stream_acknowledged(std::int64_t stream_id) const override {
    const auto it = streams_.find(stream_id);
    return it == streams_.end() || it->second.chunks.empty();
  }

  void close() override;

  // Closes the socket without sending CONNECTION_CLOSE and without calling on_closed.
  void abandon() override {
    if (closed_)
      return;
    closed_ = true;
    timer_.cancel();
    asio::error_code ignored;
    socket_.close(ignored);
  }

  const Bytes32& channel_binding() const override { return binding_; }
  const std::optional<PeerFingerprint>& server_fingerprint() const override {
    return server_fingerprint_;
  }
  std::uint64_t datagrams_sent() const override { return datagrams_sent_; }
  std::uint64_t datagrams_dropped() const override { return datagrams_dropped_; }
  std::size_t datagrams_queued() const override { return datagrams_.size(); }

 private:
  // user_data is this Client, both as ngtcp2's connection user data and through conn_ref_.
  static Client& of(void* user_data) { return *static_cast<Client*>(user_data); }

  Result<void, std::string> set_up_tls();
  void receive();
  void handle_packet(std::size_t size);
  void flush();
  void schedule_flush();
  void send_packet(const std::uint8_t* data, std::size_t size);
  void arm_timer();
  void finish(QuicEnd end);
  void run_deferred();
  QuicEnd end_from_peer() const;
  static int verify_server(gnutls_session_t session);

  asio::io_context& io_;
  QuicClientConfig config_;
  QuicClientEvents& events_;
  asio::ip::udp::socket socket_;
  asio::steady_timer timer_;
  // 64 KiB, enough for any UDP payload.
  std::array<std::uint8_t, 65536> receive_buffer_{};
  // Address copies that path_ points into, kept for the connection's lifetime.
  sockaddr_storage local_address_{};
  sockaddr_storage remote_address_{};
  ngtcp2_path path_{};
  // The GnuTLS session's pointer refers here so the crypto layer and verify_server can reach conn_
  // and this Client.
  ngtcp2_crypto_conn_ref conn_ref_{};
  ngtcp2_conn* conn_ = nullptr;
  gnutls_session_t session_ = nullptr;
  gnutls_certificate_credentials_t credentials_ = nullptr;

  std::map<std::int64_t, OutStream> streams_;
  std::deque<Bytes> datagrams_;
  // Events gathered inside ngtcp2's callbacks, reported once it has returned.
  std::vector<std::function<void()>> deferred_;
  // Coalesces several send calls into one posted flush.
  bool flush_scheduled_ = false;
  bool confirmed_ = false;
  bool closed_ = false;
  // Lets handle_packet report a pin failure instead of a bare TLS alert.
  bool pin_mismatch_ = false;
  // The first flight is out and the client plays dead.
  bool stalled_ = false;
  Bytes32 binding_{};
  std::optional<PeerFingerprint> server_fingerprint_;
  std::uint64_t datagrams_sent_ = 0;
  std::uint64_t datagrams_dropped_ = 0;
};

// Reads the leaf certificate and records its fingerprint before checking the pin, so
// server_fingerprint() shows it even when the pin does not match. Returning -1 fails the
// handshake; without a pin any readable certificate is accepted.
int Client::verify_server(gnutls_session_t session) {
  auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
  Client& self = of(ref->user_data);
  unsigned int count = 0;
  const gnutls_datum_t* chain = gnutls_certificate_get_peers(session, &count);
  if (chain == nullptr || count == 0)
    return -1;
  auto certificate = read_peer_certificate(ByteView(chain[0].data, chain[0].size));
  if (!certificate)
    return -1;
  self.server_fingerprint_ = certificate->fingerprint;
  if (self.config_.pinned && *self.config_.pinned != certificate->fingerprint) {
    self.pin_mismatch_ = true;
    return -1;
  }
  return 0;
}

// Order matters: priorities, credentials, optional client certificate, verification, ALPN, QUIC
// configuration, then the connection reference. Handles allocated before a failure are freed by
// the destructor.
Result<void, std::string> Client::set_up_tls() {
  if (gnutls_init(&session_, GNUTLS_CLIENT | GNUTLS_NO_END_OF_EARLY_DATA) != 0)
    return Err{std::string("gnutls_init failed")};
  if (gnutls_priority_set_direct(session_, kPriority, nullptr) != 0)
    return Err{std::string("TLS priority refused")};
  if (gnutls_certificate_allocate_credentials(&credentials_) != 0)
    return Err{std::string("TLS credentials failed")};
  // A client certificate is offered only when one is configured; certificate and key are DER.
  if (!config_.certificate.empty()) {
    const gnutls_datum_t cert{config_.certificate.data(),
                              static_cast<unsigned>(config_.certificate.size())};
    const gnutls_datum_t key{config_.private_key.data(),
                             static_cast<unsigned>(config_.private_key.size())};
    if (const int rv = gnutls_certificate_set_x509_key_mem2(credentials_, &cert, &key,
                                                            GNUTLS_X509_FMT_DER, nullptr, 0);
        rv < 0)
      return Err{fmt::format("client certificate refused by TLS: {}", gnutls_strerror(rv))};
  }
  if (gnutls_credentials_set(session_, GNUTLS_CRD_CERTIFICATE, credentials_) != 0)
    return Err{std::string("TLS credentials not set")};
  gnutls_session_set_verify_function(session_, &Client::verify_server);
  if (config_.alpn) {
    const gnutls_datum_t protocol{
        reinterpret_cast<unsigned char*>(const_cast<char*>(config_.alpn->data())),
        static_cast<unsigned>(config_.alpn->size())};
    if (gnutls_alpn_set_protocols(session_, &protocol, 1, 0) != 0)
      return Err{std::string("ALPN not set")};
  }
  if (ngtcp2_crypto_gnutls_configure_client_session(session_) != 0)
    return Err{std::string("QUIC TLS setup failed")};
  // A capture-less lambda converts to the function pointer ngtcp2 needs; it is called only while
  // conn_ exists.
  conn_ref_.get_conn = [](ngtcp2_crypto_conn_ref* ref) { return of(ref->user_data).conn_; };
  conn_ref_.user_data = this;
  gnutls_session_set_ptr(session_, &conn_ref_);
  return {};
}

// The socket is connected first so the local address can go into path_; TLS is prepared before the
// connection because the connection receives the session as its native handle.
Result<void, std::string> Client::start() {
  asio::error_code error;
  socket_.open(config_.remote.protocol(), error);
  if (!error)
    socket_.connect(config_.remote, error);
  if (error)
    return Err{"socket: " + error.message()};
  const auto local = socket_.local_endpoint(error);
  if (error)
    return Err{"socket: " + error.message()};
  // Endpoints are copied into storage that outlives the local endpoint object.
  std::memcpy(&local_address_, local.data(), local.size());
  std::memcpy(&remote_address_, config_.remote.data(), config_.remote.size());
  path_.local = {reinterpret_cast<ngtcp2_sockaddr*>(&local_address_),
                 static_cast<ngtcp2_socklen>(local.size())};
  path_.remote = {reinterpret_cast<ngtcp2_sockaddr*>(&remote_address_),
                  static_cast<ngtcp2_socklen>(config_.remote.size())};

  if (auto tls = set_up_tls(); !tls)
    return tls;

  ngtcp2_callbacks callbacks = crypto_callbacks(QuicSide::Client);
  callbacks.get_new_connection_id = random_connection_id;
  // The exporter and on_confirmed are deferred, so handlers run after ngtcp2_conn_read_pkt returns
  // and may call send functions without re-entering ngtcp2.
  callbacks.handshake_confirmed = [](ngtcp2_conn*, void* user_data) {
    Client& self = of(user_data);
    self.confirmed_ = true;
    self.deferred_.push_back([&self] {
      gnutls_prf_rfc5705(self.session_, kExporterLabel.size(), kExporterLabel.data(), 0, nullptr,
                         self.binding_.size(), reinterpret_cast<char*>(self.binding_.data()));
      self.events_.on_confirmed();
    });
    return 0;
  };
  callbacks.recv_stream_data = [](ngtcp2_conn* conn, std::uint32_t flags, std::int64_t id,
                                  std::uint64_t, const std::uint8_t* data, std::size_t length,
                                  void* user_data, void*) {
    Client& self = of(user_data);
    // The connector's records are consumed at once, so the window reopens at once.
    ngtcp2_conn_extend_max_stream_offset(conn, id, length);
    ngtcp2_conn_extend_max_offset(conn, length);
    const bool fin = (flags & NGTCP2_STREAM_DATA_FLAG_FIN) != 0;
    // Bytes are copied because data is valid only during this callback.
    self.deferred_.push_back([&self, id, bytes = Bytes(data, data + length), fin] {
      self.events_.on_stream_data(id, bytes, fin);
    });
    return 0;
  };
  callbacks.recv_datagram = [](ngtcp2_conn*, std::uint32_t, const std::uint8_t* data,
                               std::size_t length, void* user_data) {
    Client& self = of(user_data);
    self.deferred_.push_back(
        [&self, bytes = Bytes(data, data + length)] { self.events_.on_datagram(bytes); });
    return 0;
  };
  callbacks.acked_stream_data_offset = [](ngtcp2_conn*, std::int64_t id, std::uint64_t offset,
                                          std::uint64_t length, void* user_data, void*) {
    Client& self = of(user_data);
    const auto it = self.streams_.find(id);
    if (it == self.streams_.end())
      return 0;
    OutStream& stream = it->second;
    // Acknowledgements arrive in stream order: everything before offset + length is done.
    const std::uint64_t acked = offset + length;
    // A partly acknowledged chunk stays because ngtcp2 may still resend its tail. Example: base 0,
    // chunks of 100 and 50, acked 120: the first is popped, base becomes 100, the second stays.
    while (!stream.chunks.empty() && stream.base + stream.chunks.front().size() <= acked) {
      stream.base += stream.chunks.front().size();
      stream.chunks.pop_front();
    }
    return 0;
  };

  ngtcp2_settings settings;
  ngtcp2_settings_default(&settings);
  settings.initial_ts = monotonic_now();

  ngtcp2_transport_params params;
  ngtcp2_transport_params_default(&params);
  // 256 KiB of receive window per stream and 1 MiB for the connection, reopened as data arrives in
  // recv_stream_data.
  params.initial_max_stream_data_bidi_local = 256 * 1024;
  params.initial_max_stream_data_bidi_remote = 256 * 1024;
  params.initial_max_stream_data_uni = 256 * 1024;
  params.initial_max_data = 1024 * 1024;
  // The connector opens no streams; the few unidirectional ones allowed let an HTTP/3 server
  // (ngtcp2's gtlsserver with --alpn h3) stand in for it when checking a handshake by hand.
  params.initial_max_streams_bidi = 0;
  params.initial_max_streams_uni = 3;
  // Idle close after 30 s without traffic; datagram frames up to 1200 bytes are accepted from the
  // peer.
  params.max_idle_timeout = 30ull * NGTCP2_SECONDS;
  params.max_datagram_frame_size = 1200;

  ngtcp2_cid dcid;
  ngtcp2_cid scid;
  dcid.datalen = kCidLength;
  scid.datalen = kCidLength;
  // Both initial connection IDs are random, 18 bytes each.
  fill_random(std::span<std::uint8_t>(dcid.data, kCidLength));
  fill_random(std::span<std::uint8_t>(scid.data, kCidLength));
  if (const int rv = ngtcp2_conn_client_new(&conn_, &dcid, &scid, &path_, NGTCP2_PROTO_VER_V1,
                                            &callbacks, &settings, &params, nullptr, this);
      rv != 0)
    return Err{fmt::format("QUIC connection: {}", ngtcp2_strerror(rv))};
  ngtcp2_conn_set_tls_native_handle(conn_, session_);

  // Sends the first flight. With stall_handshake nothing is read, the timer flush armed is
  // cancelled, and stalled_ makes every later flush return at once.
  flush();
  if (config_.stall_handshake) {
    stalled_ = true;
    timer_.cancel();
  } else {
    receive();
  }
  return {};
}

// One receive is outstanding at a time, rearmed after each packet while the connection is open.
void Client::receive() {
  socket_.async_receive(asio::buffer(receive_buffer_),
                        [this](const asio::error_code& error, std::size_t size) {
                          // operation_aborted comes from finish or abandon cancelling the socket.
                          if (closed_ || error == asio::error::operation_aborted)
                            return;
                          if (error) {
                            // An ICMP port unreachable on a connected socket lands here.
                            finish({QuicEnd::Kind::Failure, "socket: " + error.message()});
                            return;
                          }
                          handle_packet(size);
                          if (!closed_)
                            receive();
                        });
}

// Maps the peer's close reason to text. Example: a transport code of NGTCP2_CRYPTO_ERROR plus 42
// reads as "TLS alert 42".
QuicEnd Client::end_from_peer() const {
  ngtcp2_connection_close_error error;
  ngtcp2_conn_get_connection_close_error(conn_, &error);
  const std::string reason(reinterpret_cast<const char*>(error.reason), error.reasonlen);
  if (error.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION)
    return {QuicEnd::Kind::Peer, fmt::format("application close code {}{}", error.error_code,
                                             reason.empty() ? "" : " reason " + reason)};
  if (error.error_code >= NGTCP2_CRYPTO_ERROR && error.error_code < NGTCP2_CRYPTO_ERROR + 256)
    return {QuicEnd::Kind::Peer,
            fmt::format("TLS alert {}", error.error_code - NGTCP2_CRYPTO_ERROR)};
  if (error.error_code == NGTCP2_CONNECTION_REFUSED)
    return {QuicEnd::Kind::Peer, "connection refused"};
  return {QuicEnd::Kind::Peer, fmt::format("transport close code {}", error.error_code)};
}

void Client::handle_packet(std::size_t size) {
  ngtcp2_pkt_info info{};
  const int rv =
      ngtcp2_conn_read_pkt(conn_, &path_, &info, receive_buffer_.data(), size, monotonic_now());
  // Deferred events from this packet are delivered before its result is judged, so data that
  // arrived together with a close still reaches the handlers; if one of them closed, nothing more
  // is done.
  run_deferred();
  if (closed_)
    return;
  if (rv == NGTCP2_ERR_DRAINING || rv == NGTCP2_ERR_CLOSING) {
    finish(end_from_peer());
    return;
  }
  // A local TLS failure: this client sends the CONNECTION_CLOSE carrying the alert before
  // reporting the end.
  if (rv == NGTCP2_ERR_CRYPTO) {
    const std::uint8_t alert = ngtcp2_conn_get_tls_alert(conn_);
    ngtcp2_connection_close_error error;
    ngtcp2_connection_close_error_set_transport_error_tls_alert(&error, alert, nullptr, 0);
    std::array<std::uint8_t, kMaxPacket> packet;
    const ngtcp2_ssize n = ngtcp2_conn_write_connection_close(
        conn_, &path_, nullptr, packet.data(), packet.size(), &error, monotonic_now());
    if (n > 0)
      send_packet(packet.data(), static_cast<std::size_t>(n));
    finish({QuicEnd::Kind::Handshake,
            pin_mismatch_ ? std::string("server fingerprint does not match the pinned one")
                          : fmt::format("TLS handshake failed, alert {}", alert)});
    return;
  }
  if (rv != 0) {
    finish({QuicEnd::Kind::Failure, fmt::format("QUIC: {}", ngtcp2_strerror(rv))});
    return;
  }
  // Sends acknowledgements and anything the packet made ready.
  flush();
}

// Steps left after a handler closes the connection are dropped.
void Client::run_deferred() {
  // Handlers may queue more work; take the list first.
  std::vector<std::function<void()>> work;
  work.swap(deferred_);
  for (auto& step : work) {
    if (closed_)
      return;
    step();
  }
}

void Client::send_packet(const std::uint8_t* data, std::size_t size) {
  // A failed send loses the packet as the network would, and QUIC recovers stream data; an
  // unreachable server shows up on the receiving side.
  asio::error_code ignored;
  socket_.send(asio::buffer(data, size), 0, ignored);
}

// Posting keeps flush out of the caller's stack, which may be inside a handler called from
// run_deferred.
void Client::schedule_flush() {
  if (flush_scheduled_)
    return;
  flush_scheduled_ = true;
  asio::post(io_, [this] {
    flush_scheduled_ = false;
    if (!closed_)
      flush();
  });
}

// Writes packets until ngtcp2 has nothing more, then updates pacing and rearms the timer.
void Client::flush() {
  if (closed_ || stalled_)
    return;
  std::array<std::uint8_t, kMaxPacket> packet;
  ngtcp2_pkt_info info{};
  for (auto& [id, stream] : streams_)
    stream.blocked = false;

  for (;;) {
    const std::uint64_t ts = monotonic_now();
    // Stream data first, then one datagram at a time, then whatever else the connection needs.
    OutStream* stream = nullptr;
    std::int64_t stream_id = -1;
    // The map is ordered by id, so the lowest stream with pending data or a due FIN goes first.
    for (auto& [id, candidate] : streams_) {
      const bool fin_due = candidate.fin_wanted && !candidate.fin_sent;
      if (!candidate.blocked && (candidate.sent < candidate.queued_end || fin_due)) {
        stream = &candidate;
        stream_id = id;
        break;
      }
    }
    ngtcp2_ssize written = 0;
    if (stream) {
      // Find the chunk holding the next unsent byte.
      std::uint64_t offset = stream->base;
      ngtcp2_vec vec{};
      for (Bytes& chunk : stream->chunks) {
        if (stream->sent < offset + chunk.size()) {
          const std::size_t at = static_cast<std::size_t>(stream->sent - offset);
          vec = {chunk.data() + at, chunk.size() - at};
          break;
        }
        offset += chunk.size();
      }
      // With everything already sent, vec stays empty and FIN goes out alone.
      const bool last = stream->fin_wanted && stream->sent + vec.len == stream->queued_end;
      ngtcp2_ssize consumed = -1;
      // The MORE flag lets ngtcp2 answer NGTCP2_ERR_WRITE_MORE and pack further frames into the
      // same packet.
      written = ngtcp2_conn_writev_stream(
          conn_, &path_, &info, packet.data(), packet.size(), &consumed,
          NGTCP2_WRITE_STREAM_FLAG_MORE | (last ? NGTCP2_WRITE_STREAM_FLAG_FIN : 0), stream_id,
          &vec, vec.len > 0 ? 1 : 0, ts);
      // consumed stays negative when no stream data was taken.
      if (consumed >= 0) {
        stream->sent += static_cast<std::uint64_t>(consumed);
        if (last && stream->sent == stream->queued_end)
          stream->fin_sent = true;
      }
      if (written == NGTCP2_ERR_WRITE_MORE)
        continue;
      if (written == NGTCP2_ERR_STREAM_DATA_BLOCKED || written == NGTCP2_ERR_STREAM_SHUT_WR ||
          written == NGTCP2_ERR_STREAM_NOT_FOUND) {
        // A refused stream is skipped for the rest of this flush.
        stream->blocked = true;
        continue;
      }
    } else if (confirmed_ && !datagrams_.empty()) {
      const Bytes& datagram = datagrams_.front();
      const ngtcp2_vec vec{const_cast<std::uint8_t*>(datagram.data()), datagram.size()};
      int accepted = 0;
      // Without the MORE flag each datagram ends its packet; with it several datagrams may share
      // one.
      const std::uint32_t flags = config_.datagram_per_packet ? NGTCP2_WRITE_DATAGRAM_FLAG_NONE
                                                              : NGTCP2_WRITE_DATAGRAM_FLAG_MORE;
      written = ngtcp2_conn_writev_datagram(conn_, &path_, &info, packet.data(), packet.size(),
                                            &accepted, flags, 0, &vec, 1, ts);
      if (accepted) {
        ++datagrams_sent_;
        datagrams_.pop_front();
      }
      if (written == NGTCP2_ERR_WRITE_MORE)
        continue;
      // Nothing written: the congestion window is full; the next acknowledgement makes room.
      if (written == NGTCP2_ERR_INVALID_ARGUMENT || written == NGTCP2_ERR_INVALID_STATE) {
        ++datagrams_dropped_;
        datagrams_.pop_front();
        continue;
      }
    } else {
      // Acknowledgements, handshake data, retransmissions and other control frames.
      written = ngtcp2_conn_write_pkt(conn_, &path_, &info, packet.data(), packet.size(), ts);
    }
    if (written < 0) {
      finish({QuicEnd::Kind::Failure,
              fmt::format("QUIC: {}", ngtcp2_strerror(static_cast<int>(written)))});
      return;
    }
    // 0 means ngtcp2 has nothing more to send now.
    if (written == 0)
      break;
    send_packet(packet.data(), static_cast<std::size_t>(written));
  }
  // ngtcp2 0.12 paces with a default RTT until it has measured one, which holds the handshake's
  // second flight back for about 20 ms; pace only once a sample exists.
  ngtcp2_conn_stat stat;
  ngtcp2_conn_get_conn_stat(conn_, &stat);
  if (stat.first_rtt_sample_ts != UINT64_MAX)
    ngtcp2_conn_update_pkt_tx_time(conn_, monotonic_now());
  // Every flush may change ngtcp2's next deadline, so the timer is rearmed each time.
  arm_timer();
}

void Client::arm_timer() {
  // UINT64_MAX means no deadline is pending.
  const ngtcp2_tstamp expiry = ngtcp2_conn_get_expiry(conn_);
  timer_.cancel();
  if (expiry == UINT64_MAX)
    return;
  timer_.expires_at(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(expiry)));
  timer_.async_wait([this](const asio::error_code& error) {
    // error includes operation_aborted from the cancel in this function or in finish.
    if (error || closed_)
      return;
    const int rv = ngtcp2_conn_handle_expiry(conn_, monotonic_now());
    if (rv == NGTCP2_ERR_IDLE_CLOSE) {
      finish({QuicEnd::Kind::Timeout, "idle timeout"});
      return;
    }
    if (rv == NGTCP2_ERR_HANDSHAKE_TIMEOUT) {
      finish({QuicEnd::Kind::Timeout, "timeout"});
      return;
    }
    if (rv != 0) {
      finish({QuicEnd::Kind::Failure, fmt::format("QUIC: {}", ngtcp2_strerror(rv))});
      return;
    }
    // Expiry handling may queue retransmissions or probes.
    flush();
  });
}

void Client::close() {
  if (closed_)
    return;
  // Application error code 0 with no reason.
  ngtcp2_connection_close_error error;
  ngtcp2_connection_close_error_set_application_error(&error, 0, nullptr, 0);
  std::array<std::uint8_t, kMaxPacket> packet;
  const ngtcp2_ssize n = ngtcp2_conn_write_connection_close(conn_, &path_, nullptr, packet.data(),
                                                            packet.size(), &error, monotonic_now());
  if (n > 0)
    send_packet(packet.data(), static_cast<std::size_t>(n));
  finish({QuicEnd::Kind::Local, "closed"});
}

// Runs at most once; cancelling the socket aborts the pending receive, whose handler then returns
// on closed_.
void Client::finish(QuicEnd end) {
  if (closed_)
    return;
  closed_ = true;
  timer_.cancel();
  asio::error_code ignored;
  socket_.cancel(ignored);
  events_.on_closed(end);
}

}  // namespace

// If start fails, the client is destroyed here and its destructor frees whatever start allocated.
Result<std::unique_ptr<QuicClient>, std::string> QuicClient::connect(asio::io_context& io,
                                                                     QuicClientConfig config,
                                                                     QuicClientEvents& events) {
  auto client = std::make_unique<Client>(io, std::move(config), events);
  if (auto started = client->start(); !started)
    return Err{started.error()};
  return std::unique_ptr<QuicClient>(std::move(client));
}

}  // namespace tamrin::padsim
