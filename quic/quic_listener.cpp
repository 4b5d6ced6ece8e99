#include "quic/quic_listener.hpp"

#include <ngtcp2/ngtcp2_crypto.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <vector>

#include "quic/quic_connection.hpp"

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

QuicListener::QuicListener(asio::strand<asio::io_context::executor_type> strand,
                           std::unique_ptr<DatagramSocket> socket,
                           std::shared_ptr<const ConnectionContext> context)
    : strand_(std::move(strand)),
      socket_(std::move(socket)),
      local_endpoint_(socket_->local_endpoint()),
      tick_timer_(strand_),
      shutdown_timer_(strand_),
      context_(std::move(context)) {}

void QuicListener::start() {
  // The tick starts with the first connection: no allow request can wait while none is live.
  asio::dispatch(strand_, [self = shared_from_this()] { self->receive(); });
}

Result<asio::ip::udp::endpoint, ListenError> QuicListener::local_address() const {
  return local_endpoint_;
}

void QuicListener::receive() {
  socket_->async_receive(
      [self = shared_from_this()](const asio::error_code& error, const ReceivedDatagram& datagram) {
        if (error == asio::error::operation_aborted || !self->socket_->is_open()) {
          return;
        }
        if (!error) {
          self->handle_packet(datagram);
          self->drain_queued();
        }
        if (self->holding_back_ == 0) {
          self->receive();
        }
      });
}

void QuicListener::drain_queued() {
  for (std::size_t i = 0; i < kDrainBatch && holding_back_ == 0; ++i) {
    const std::optional<ReceivedDatagram> datagram = socket_->try_receive();
    if (!datagram) {
      return;
    }
    handle_packet(*datagram);
  }
}

void QuicListener::resume_receiving() {
  // Always through the queue: the connection may call this from inside handle_packet, before
  // the listener has counted it.
  asio::post(strand_, [self = shared_from_this()] {
    if (self->holding_back_ == 0) {
      return;
    }
    // Another connection's inbox may still be full: reading goes on once none is.
    if (--self->holding_back_ == 0) {
      self->receive();
    }
  });
}

void QuicListener::handle_packet(const ReceivedDatagram& datagram) {
  // The system repeats its count on every datagram once it has dropped one: a look only when
  // it moved.
  if (datagram.system_drops &&
      *datagram.system_drops != system_drops_.load(std::memory_order_relaxed)) {
    system_drops_.store(*datagram.system_drops, std::memory_order_relaxed);
    report_losses();
  }
  const ByteView bytes = socket_->data(datagram);
  const std::uint8_t* data = bytes.data();
  const std::size_t size = bytes.size();
  // ngtcp2 asserts that a packet has at least one byte; anyone can send an empty UDP datagram.
  if (size == 0) {
    return;
  }
  ngtcp2_version_cid ids;
  const int decoded = ngtcp2_pkt_decode_version_cid(&ids, data, size, kCidLength);
  if (decoded == 0 || decoded == NGTCP2_ERR_VERSION_NEGOTIATION) {
    quic_packets_.fetch_add(1, std::memory_order_relaxed);
  }
  if (decoded != 0) {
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
    deliver(*target, bytes, datagram);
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
    if (registry_.size() >= context_->config.max_connections ||
        objects_.size() >= context_->config.max_connections * kObjectsPerLiveConnection) {
      target = nullptr;
    } else {
      target = QuicConnection::make(context_, shared_from_this(), next_number_++, header,
                                    datagram.to, datagram.from);
      if (target) {
        registry_.emplace(target->number(), target);
        objects_.insert(target.get());
        by_cid_.emplace(cid_key(header.dcid), target);
        by_cid_.emplace(cid_key(target->own_cid()), target);
      }
    }
  }
  if (!target) {
    refuse(header, datagram);
    return;
  }
  if (!ticking_) {
    arm_tick();
  }
  target->start();
  deliver(*target, bytes, datagram);
}

void QuicListener::deliver(QuicConnection& target, ByteView bytes,
                           const ReceivedDatagram& datagram) {
  switch (target.deliver(bytes, datagram.from, datagram.to)) {
    case QuicConnection::Delivery::Taken:
      break;
    case QuicConnection::Delivery::Full:
      // Backpressure: what follows waits in the socket's buffer, which holds far more than the
      // inbox, until the connection has taken its inbox.
      ++holding_back_;
      break;
    case QuicConnection::Delivery::Dropped:
      inbox_drops_.fetch_add(1, std::memory_order_relaxed);
      report_losses();
      break;
  }
}

void QuicListener::refuse(const ngtcp2_pkt_hd& header, const ReceivedDatagram& datagram) {
  std::array<std::uint8_t, 1500> buffer;
  // Keyed by the client's own Initial keys; no state is kept for it.
  const ngtcp2_ssize size = ngtcp2_crypto_write_connection_close(
      buffer.data(), buffer.size(), header.version, &header.scid, &header.dcid,
      NGTCP2_CONNECTION_REFUSED, nullptr, 0);
  if (size > 0) {
    send_packet(datagram.to, datagram.from,
                ByteView(buffer.data(), static_cast<std::size_t>(size)));
  }
}

void QuicListener::arm_tick() {
  ticking_ = true;
  tick_timer_.expires_after(context_->config.tick);
  tick_timer_.async_wait([self = shared_from_this()](const asio::error_code& error) {
    if (error || self->stopping()) {
      self->ticking_ = false;
      return;
    }
    const std::uint64_t now = self->context_->config.clock();
    const auto expired =
        self->context_->trust->with([now](TrustState& state) { return state.expire_allow(now); });
    if (expired) {
      self->push_event(*expired, {ConnectionEvent::AllowRefuse{AllowOutcome::expired()}});
    }
    // Losses held back by the once-a-minute limit are told here, while a link is live.
    self->report_losses();
    // An allow request belongs to a live connection and goes when it closes, so with none
    // live the tick rests until the next connection: an idle connector wakes less.
    if (self->live_count() == 0) {
      self->ticking_ = false;
      return;
    }
    self->arm_tick();
  });
}

void QuicListener::report_losses() {
  if (auto line =
          losses_.update(context_->config.clock(), system_drops_.load(std::memory_order_relaxed),
                         inbox_drops_.load(std::memory_order_relaxed))) {
    context_->config.log(LogLevel::Warning, *line);
  }
}

void QuicListener::log_drops() const {
  const std::uint64_t inbox = inbox_drops_.load(std::memory_order_relaxed);
  const std::uint32_t system = system_drops_.load(std::memory_order_relaxed);
  if (inbox > 0 || system > 0) {
    context_->config.log(LogLevel::Info, arrival_loss_text(system, inbox));
  }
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

void QuicListener::send_command(const LinkKey& link, Bytes payload) {
  if (const std::optional<std::uint64_t> connection = link.wifi_connection())
    push_event(*connection, {ConnectionEvent::SendCommand{std::move(payload)}});
}

void QuicListener::close(const LinkKey& link, GoodbyeReason reason) {
  if (const std::optional<std::uint64_t> connection = link.wifi_connection())
    push_event(*connection, {ConnectionEvent::CloseWith{reason}});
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
        self->socket_->close();
        self->log_drops();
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

void QuicListener::send_packet(const asio::ip::udp::endpoint& from,
                               const asio::ip::udp::endpoint& to, ByteView packet) {
  socket_->send(from, to, packet);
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

void QuicListener::forget(const QuicConnection& connection) {
  std::vector<std::shared_ptr<QuicConnection>> removed;
  std::lock_guard lock(mutex_);
  for (auto it = by_cid_.begin(); it != by_cid_.end();) {
    if (it->second.get() == &connection) {
      removed.push_back(std::move(it->second));
      it = by_cid_.erase(it);
    } else {
      ++it;
    }
  }
  if (auto found = registry_.find(connection.number()); found != registry_.end()) {
    removed.push_back(std::move(found->second));
    registry_.erase(found);
  }
  objects_.erase(&connection);
}

}  // namespace tamrin
