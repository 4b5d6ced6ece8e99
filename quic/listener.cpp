#include "quic/listener.hpp"

#ifndef _WIN32
#include <sys/socket.h>
#endif

#include <fmt/format.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <chrono>
#include <vector>

#include "connector/host_clock.hpp"
#include "core/crypto/random.hpp"
#include "quic/quic_connection.hpp"
#include "quic/quic_listener.hpp"

namespace tamrin {
namespace {

using namespace std::chrono_literals;

// Shutdown gives the Goodbyes this long before the endpoint closes.
constexpr auto kShutdownGrace = 250ms;
// Connection objects of every kind, live or still finishing: a closed connection lingers a
// little after it leaves the live count, and that must not open the door to unbounded numbers.
constexpr std::size_t kObjectsPerLiveConnection = 4;
// Packets read in one go after a wake-up; bounded so that timers and other connections on this
// strand still get their turn during a flood.
constexpr std::size_t kDrainBatch = 64;

std::string cid_key(const std::uint8_t* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

std::string cid_key(const ngtcp2_cid& cid) {
  return cid_key(cid.data, cid.datalen);
}

}  // namespace

Result<std::shared_ptr<Listener>, ListenError> Listener::listen(
    asio::io_context& io, const asio::ip::udp::endpoint& address,
    std::shared_ptr<const LinkIdentity> identity, std::shared_ptr<SharedTrustState> trust,
    std::shared_ptr<LinkHost> host, ListenerConfig config) {
  auto credentials = TlsCredentials::make(*identity);
  if (!credentials.ok()) {
    return Err{ListenError{credentials.error()}};
  }
  asio::ip::udp::socket socket(io);
  asio::error_code error;
  if (socket.open(address.protocol(), error); error) {
    return Err{ListenError{fmt::format("cannot open a UDP socket: {}", error.message())}};
  }
  if (socket.bind(address, error); error) {
    return Err{ListenError{fmt::format("cannot bind UDP {}:{}: {}", address.address().to_string(),
                                       address.port(), error.message())}};
  }
  if (socket.non_blocking(true, error); error) {
    return Err{ListenError{fmt::format("UDP socket: {}", error.message())}};
  }
  auto listener =
      std::make_shared<QuicListener>(io, std::move(socket), std::move(identity), std::move(trust),
                                     std::move(host), config, std::move(credentials).value());
  listener->start();
  return std::shared_ptr<Listener>(std::move(listener));
}

QuicListener::QuicListener(asio::io_context& io, asio::ip::udp::socket socket,
                           std::shared_ptr<const LinkIdentity> identity,
                           std::shared_ptr<SharedTrustState> trust, std::shared_ptr<LinkHost> host,
                           ListenerConfig config, std::shared_ptr<TlsCredentials> credentials)
    : io_(io),
      strand_(asio::make_strand(io)),
      socket_(std::move(socket)),
      local_endpoint_(socket_.local_endpoint()),
      tick_timer_(strand_),
      shutdown_timer_(strand_),
      identity_(std::move(identity)),
      trust_(std::move(trust)),
      host_(std::move(host)),
      config_(config),
      credentials_(std::move(credentials)),
      verifier_(trust_, host_) {
  fill_random(reset_secret_);
}

void QuicListener::start() {
  // The tick starts with the first connection: no allow request can wait while none is live.
  asio::dispatch(strand_, [self = shared_from_this()] { self->receive(); });
}

Result<asio::ip::udp::endpoint, ListenError> QuicListener::local_address() const {
  return local_endpoint_;
}

void QuicListener::receive() {
  socket_.async_receive_from(
      asio::buffer(receive_buffer_), sender_,
      asio::bind_executor(
          strand_, [self = shared_from_this()](const asio::error_code& error, std::size_t size) {
            if (error == asio::error::operation_aborted || !self->socket_.is_open()) {
              return;
            }
            if (!error) {
              self->handle_packet(size);
              self->drain_queued();
            }
            self->receive();
          }));
}

void QuicListener::drain_queued() {
  for (std::size_t i = 0; i < kDrainBatch; ++i) {
    asio::error_code error;
    const std::size_t size = socket_.receive_from(asio::buffer(receive_buffer_), sender_, 0, error);
    if (error) {
      // Would block: the socket is empty. Other errors surface on the next wait.
      return;
    }
    handle_packet(size);
  }
}

void QuicListener::handle_packet(std::size_t size) {
  const std::uint8_t* data = receive_buffer_.data();
  // ngtcp2 asserts that a packet has at least one byte; anyone can send an empty UDP datagram.
  if (size == 0) {
    return;
  }
  ngtcp2_version_cid ids;
  if (ngtcp2_pkt_decode_version_cid(&ids, data, size, kCidLength) != 0) {
    // Garbage, or a version we do not speak: nothing is kept for it.
    return;
  }
  std::shared_ptr<QuicConnection> target;
  {
    std::lock_guard lock(mutex_);
    if (auto found = by_cid_.find(cid_key(ids.dcid, ids.dcidlen)); found != by_cid_.end()) {
      target = found->second;
    }
  }
  if (target) {
    target->deliver(data, size, sender_);
    return;
  }
  ngtcp2_pkt_hd header;
  // Only a client's first Initial packet may open a connection.
  if (ngtcp2_accept(&header, data, size) != 0) {
    return;
  }
  {
    std::lock_guard lock(mutex_);
    if (stopping_) {
      return;
    }
    if (registry_.size() >= config_.max_connections ||
        objects_.size() >= config_.max_connections * kObjectsPerLiveConnection) {
      target = nullptr;
    } else {
      target = QuicConnection::make(shared_from_this(), next_number_++, header, sender_);
      if (target) {
        registry_.emplace(target->number(), target);
        objects_.insert(target.get());
        by_cid_.emplace(cid_key(header.dcid), target);
        by_cid_.emplace(cid_key(target->own_cid()), target);
      }
    }
  }
  if (!target) {
    refuse(header);
    return;
  }
  if (!ticking_) {
    arm_tick();
  }
  target->start();
  target->deliver(data, size, sender_);
}

void QuicListener::refuse(const ngtcp2_pkt_hd& header) {
  std::array<std::uint8_t, 1500> buffer;
  // Keyed by the client's own Initial keys; no state is kept for it.
  const ngtcp2_ssize size = ngtcp2_crypto_write_connection_close(
      buffer.data(), buffer.size(), header.version, &header.scid, &header.dcid,
      NGTCP2_CONNECTION_REFUSED, nullptr, 0);
  if (size > 0) {
    send_packet(sender_, buffer.data(), static_cast<std::size_t>(size));
  }
}

void QuicListener::arm_tick() {
  ticking_ = true;
  tick_timer_.expires_after(config_.tick);
  tick_timer_.async_wait([self = shared_from_this()](const asio::error_code& error) {
    if (error || self->stopping()) {
      self->ticking_ = false;
      return;
    }
    const auto expired =
        self->trust_->with([](TrustState& state) { return state.expire_allow(host_clock_now()); });
    if (expired) {
      self->push_event(*expired, {ConnectionEvent::AllowRefuse{AllowOutcome::expired()}});
    }
    // An allow request belongs to a live connection and goes when it closes, so with none
    // live the tick rests until the next connection: an idle connector wakes less.
    if (self->live_count() == 0) {
      self->ticking_ = false;
      return;
    }
    self->arm_tick();
  });
}

std::size_t QuicListener::live_count() const {
  std::lock_guard lock(mutex_);
  return registry_.size();
}

bool QuicListener::stopping() const {
  std::lock_guard lock(mutex_);
  return stopping_;
}

void QuicListener::push_event(std::uint64_t connection, ConnectionEvent event) {
  std::shared_ptr<QuicConnection> target;
  {
    std::lock_guard lock(mutex_);
    if (auto found = registry_.find(connection); found != registry_.end()) {
      target = found->second;
    }
  }
  if (target) {
    target->push_event(std::move(event));
  }
}

void QuicListener::send_command(std::uint64_t connection, Bytes payload) {
  push_event(connection, {ConnectionEvent::SendCommand{std::move(payload)}});
}

void QuicListener::close(std::uint64_t connection, GoodbyeReason reason) {
  push_event(connection, {ConnectionEvent::CloseWith{reason}});
}

void QuicListener::send_allow_verdict(std::uint64_t connection, AllowVerdict verdict) {
  if (const auto* refused = std::get_if<AllowVerdict::Refused>(&verdict.value)) {
    push_event(connection, {ConnectionEvent::AllowRefuse{refused->outcome}});
  } else {
    push_event(connection, {ConnectionEvent::AllowAccept{}});
  }
}

void QuicListener::shutdown(std::function<void()> done) {
  asio::dispatch(strand_, [self = shared_from_this(), done = std::move(done)]() mutable {
    std::vector<std::shared_ptr<QuicConnection>> live;
    {
      std::lock_guard lock(self->mutex_);
      self->stopping_ = true;
      for (const auto& [number, connection] : self->registry_) {
        live.push_back(connection);
      }
    }
    self->tick_timer_.cancel();
    for (const auto& connection : live) {
      connection->push_event({ConnectionEvent::CloseWith{GoodbyeReason::Shutdown}});
    }
    self->shutdown_timer_.expires_after(kShutdownGrace);
    self->shutdown_timer_.async_wait(
        [self, done = std::move(done)](const asio::error_code&) mutable {
          self->close_endpoint(std::move(done));
        });
  });
}

void QuicListener::close_endpoint(std::function<void()> done) {
  std::vector<std::shared_ptr<QuicConnection>> all;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [cid, connection] : by_cid_) {
      if (std::find(all.begin(), all.end(), connection) == all.end()) {
        all.push_back(connection);
      }
    }
  }
  auto remaining = std::make_shared<std::size_t>(all.size() + 1);
  auto finished = [self = shared_from_this(), remaining, done = std::move(done)] {
    asio::dispatch(self->strand_, [self, remaining, done] {
      if (--*remaining == 0) {
        asio::error_code ignored;
        self->socket_.close(ignored);
        if (done) {
          done();
        }
      }
    });
  };
  for (const auto& connection : all) {
    connection->endpoint_closed(finished);
  }
  finished();
}

void QuicListener::send_packet(const asio::ip::udp::endpoint& to, const std::uint8_t* data,
                               std::size_t size) {
  // A plain system call: safe beside the receive loop on another thread. A full socket buffer
  // loses the packet, which QUIC recovers from.
#ifdef _WIN32
  // Winsock has no per-call MSG_DONTWAIT; a UDP send there does not wait for the peer either.
  (void)::sendto(socket_.native_handle(), reinterpret_cast<const char*>(data),
                 static_cast<int>(size), 0, to.data(), static_cast<int>(to.size()));
#else
  (void)::sendto(socket_.native_handle(), data, size, MSG_DONTWAIT, to.data(), to.size());
#endif
}

void QuicListener::add_cid(const ngtcp2_cid& cid,
                           const std::shared_ptr<QuicConnection>& connection) {
  std::lock_guard lock(mutex_);
  by_cid_.emplace(cid_key(cid), connection);
}

void QuicListener::remove_cid(const ngtcp2_cid& cid) {
  std::shared_ptr<QuicConnection> removed;
  std::lock_guard lock(mutex_);
  if (auto found = by_cid_.find(cid_key(cid)); found != by_cid_.end()) {
    // Released after the lock, in the caller's frame, which holds its own reference.
    removed = std::move(found->second);
    by_cid_.erase(found);
  }
}

void QuicListener::leave_registry(std::uint64_t number) {
  std::shared_ptr<QuicConnection> removed;
  std::lock_guard lock(mutex_);
  if (auto found = registry_.find(number); found != registry_.end()) {
    removed = std::move(found->second);
    registry_.erase(found);
  }
}

void QuicListener::forget(const QuicConnection* connection) {
  std::vector<std::shared_ptr<QuicConnection>> removed;
  std::lock_guard lock(mutex_);
  for (auto it = by_cid_.begin(); it != by_cid_.end();) {
    if (it->second.get() == connection) {
      removed.push_back(std::move(it->second));
      it = by_cid_.erase(it);
    } else {
      ++it;
    }
  }
  if (auto found = registry_.find(connection->number()); found != registry_.end()) {
    removed.push_back(std::move(found->second));
    registry_.erase(found);
  }
  objects_.erase(connection);
}

}  // namespace tamrin
