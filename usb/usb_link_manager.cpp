#include "usb/usb_link_manager.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/usb/link/usb_link_machine.hpp"

namespace tamrin {

namespace {

using Socket = asio::generic::stream_protocol::socket;
using Endpoint = asio::generic::stream_protocol::endpoint;

// The pace of the periodic step while the machine has something due.
constexpr std::chrono::milliseconds kTick{50};
// With nothing due the manager waits for usbmuxd or a command, not for the clock; this one wake
// keeps a timer armed, whose handler holds the manager alive.
constexpr std::chrono::minutes kIdleWait{1};
constexpr std::size_t kReadChunk = 4096;

UsbLinkSettings link_settings(const UsbConfig& config) {
  return UsbLinkSettings{config.max_listen_attempts, config.prog_name,
                         config.client_version,      display_text(config.usbmuxd_addr),
                         config.ipad_port,           config.accept_any_product,
                         config.auto_connect};
}

Endpoint endpoint_of(const UsbmuxdAddress& address) {
  if (const auto* path = std::get_if<std::string>(&address.value)) {
#if defined(ASIO_HAS_LOCAL_SOCKETS)
    return Endpoint(asio::local::stream_protocol::endpoint(*path));
#else
    // No Unix sockets here: connecting to the unspecified address fails and is reported.
    return Endpoint(asio::ip::tcp::endpoint());
#endif
  }
  return Endpoint(std::get<asio::ip::tcp::endpoint>(address.value));
}

// One socket to usbmuxd with its reader.
struct Connection {
  Connection(UsbSocketTag tag, asio::any_io_executor executor)
      : tag(std::move(tag)), socket(std::move(executor)) {}

  UsbSocketTag tag;
  Socket socket;
  std::array<std::uint8_t, kReadChunk> buffer{};
  bool open = false;
};

// A chunk a reader took, or the end of its stream (empty bytes).
struct ReaderInput {
  std::shared_ptr<Connection> connection;
  Bytes bytes;
};

class UsbLinkManager : public std::enable_shared_from_this<UsbLinkManager> {
 public:
  UsbLinkManager(asio::strand<asio::io_context::executor_type> strand, UsbConfig config,
                 UsbEventHandler handler)
      : strand_(std::move(strand)),
        timer_(strand_),
        config_(std::move(config)),
        endpoint_(endpoint_of(config_.usbmuxd_addr)),
        handler_(std::move(handler)),
        machine_(link_settings(config_),
                 [this](const UsbSocketTag& tag, ByteView bytes) { return write(tag, bytes); }) {}

  void start(std::shared_ptr<UsbCommandQueue> commands) {
    commands_ = std::move(commands);
    asio::post(strand_, [self = shared_from_this()] { self->on_tick(); });
  }

  // Posted by the command queue whenever commands wait or the last sender has gone.
  void on_commands() {
    if (stopped_)
      return;
    for (UsbCommand& command : commands_->take_all()) {
      perform(machine_.command(command, config_.clock()).actions);
      if (stopped_)
        return;
    }
    if (!commands_->has_senders())
      stop();
    else
      schedule();
  }

  asio::strand<asio::io_context::executor_type>& strand() { return strand_; }

 private:
  void on_tick() {
    if (stopped_)
      return;
    armed_.reset();
    last_tick_ = std::chrono::steady_clock::now();
    perform(machine_.tick(config_.clock()));
    schedule();
  }

  // Arms the timer for the machine's next due time, at the tick's pace: never sooner than one
  // period after the last tick. Called after everything that may have given the machine work.
  void schedule() {
    if (stopped_)
      return;
    const auto steady_now = std::chrono::steady_clock::now();
    const std::uint64_t now = config_.clock();
    std::chrono::steady_clock::time_point at = steady_now + kIdleWait;
    if (const std::optional<std::uint64_t> due = machine_.next_due(now)) {
      at = std::min(at, steady_now + std::chrono::nanoseconds(*due > now ? *due - now : 0));
      if (last_tick_)
        at = std::max(at, *last_tick_ + kTick);
    }
    if (armed_ && *armed_ <= at)
      return;
    armed_ = at;
    // Re-arming cancels a wait still armed, whose handler then sees the error and stops; one that
    // has just ended still ticks, which is only an early tick.
    timer_.expires_at(at);
    timer_.async_wait([self = shared_from_this()](const asio::error_code& error) {
      if (!error)
        self->on_tick();
    });
  }

  void perform(std::vector<UsbAction> actions) {
    for (UsbAction& action : actions) {
      if (auto* open = std::get_if<UsbAction::Open>(&action.value)) {
        open_socket(open->socket);
      } else if (const auto* drop = std::get_if<UsbAction::Drop>(&action.value)) {
        drop_socket(drop->socket);
      } else {
        handler_(std::get<UsbAction::Report>(action.value).event);
      }
    }
  }

  void open_socket(const UsbSocketTag& tag) {
    auto connection = std::make_shared<Connection>(tag, strand_);
    connections_.push_back(connection);
    connection->socket.async_connect(
        endpoint_, [self = shared_from_this(), connection](const asio::error_code& error) {
          self->on_connected(connection, error);
        });
  }

  void on_connected(const std::shared_ptr<Connection>& connection, const asio::error_code& error) {
    if (stopped_ || !live(connection))
      return;
    if (error) {
      forget(connection);
      perform(machine_.socket_open_failed(connection->tag, error.message(), config_.clock()));
      schedule();
      return;
    }
    asio::error_code ignored;
    if (std::holds_alternative<asio::ip::tcp::endpoint>(config_.usbmuxd_addr.value))
      connection->socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    connection->socket.non_blocking(true, ignored);
    connection->open = true;
    perform(machine_.socket_opened(connection->tag, config_.clock()));
    if (!stopped_ && live(connection))
      read(connection);
    schedule();
  }

  void drop_socket(const UsbSocketTag& tag) {
    for (const auto& connection : connections_) {
      if (connection->tag == tag) {
        forget(connection);
        return;
      }
    }
  }

  // Closing cancels its reader, whose late completion is then ignored.
  void forget(std::shared_ptr<Connection> connection) {
    std::erase(connections_, connection);
    asio::error_code ignored;
    connection->socket.close(ignored);
  }

  bool live(const std::shared_ptr<Connection>& connection) const {
    return std::find(connections_.begin(), connections_.end(), connection) != connections_.end();
  }

  UsbWriteOutcome write(const UsbSocketTag& tag, ByteView bytes) {
    for (const auto& connection : connections_) {
      if (connection->tag != tag || !connection->open)
        continue;
      asio::error_code error;
      const std::size_t taken =
          connection->socket.write_some(asio::buffer(bytes.data(), bytes.size()), error);
      if (error == asio::error::would_block || error == asio::error::try_again)
        return UsbWriteOutcome{0, false};
      return UsbWriteOutcome{taken, static_cast<bool>(error)};
    }
    return UsbWriteOutcome{0, true};
  }

  void read(const std::shared_ptr<Connection>& connection) {
    connection->socket.async_read_some(
        asio::buffer(connection->buffer),
        [self = shared_from_this(), connection](const asio::error_code& error, std::size_t n) {
          self->on_read(connection, error, n);
        });
  }

  void on_read(const std::shared_ptr<Connection>& connection, const asio::error_code& error,
               std::size_t n) {
    if (stopped_ || !live(connection))
      return;
    if (error) {
      inputs_.push_back(ReaderInput{connection, {}});
    } else {
      inputs_.push_back(ReaderInput{
          connection, Bytes(connection->buffer.begin(),
                            connection->buffer.begin() + static_cast<std::ptrdiff_t>(n))});
      // A full input queue holds the reader back until the manager has caught up.
      if (inputs_.size() < kUsbInputQueueCapacity)
        read(connection);
      else
        parked_.push_back(connection);
    }
    if (!drain_pending_) {
      drain_pending_ = true;
      asio::post(strand_, [self = shared_from_this()] { self->drain_inputs(); });
    }
  }

  void drain_inputs() {
    drain_pending_ = false;
    while (!inputs_.empty() && !stopped_) {
      ReaderInput input = std::move(inputs_.front());
      inputs_.pop_front();
      const std::uint64_t now = config_.clock();
      if (input.bytes.empty())
        perform(machine_.socket_ended(input.connection->tag, now));
      else
        perform(machine_.socket_bytes(input.connection->tag, input.bytes, now));
      if (!parked_.empty()) {
        std::shared_ptr<Connection> reader = std::move(parked_.front());
        parked_.pop_front();
        if (live(reader))
          read(reader);
      }
    }
    schedule();
  }

  void stop() {
    perform(machine_.stop());
    stopped_ = true;
    commands_->close();
    timer_.cancel();
    while (!connections_.empty())
      forget(connections_.back());
    inputs_.clear();
    parked_.clear();
  }

  asio::strand<asio::io_context::executor_type> strand_;
  asio::steady_timer timer_;
  // When the last tick ran, and when the armed wait ends.
  std::optional<std::chrono::steady_clock::time_point> last_tick_;
  std::optional<std::chrono::steady_clock::time_point> armed_;
  UsbConfig config_;
  Endpoint endpoint_;
  UsbEventHandler handler_;
  UsbLinkMachine machine_;
  std::shared_ptr<UsbCommandQueue> commands_;
  std::vector<std::shared_ptr<Connection>> connections_;
  std::deque<ReaderInput> inputs_;
  std::deque<std::shared_ptr<Connection>> parked_;
  bool drain_pending_ = false;
  bool stopped_ = false;
};

}  // namespace

UsbCommandSender start_usb_link_manager(asio::strand<asio::io_context::executor_type> strand,
                                        UsbConfig config, UsbEventHandler handler) {
  auto manager =
      std::make_shared<UsbLinkManager>(std::move(strand), std::move(config), std::move(handler));
  // The queue holds the manager weakly: once the manager has stopped and its work is done, it
  // goes, and a late command finds the queue closed.
  auto commands = std::make_shared<UsbCommandQueue>(
      kUsbCommandQueueCapacity, [weak = std::weak_ptr<UsbLinkManager>(manager)] {
        if (auto self = weak.lock())
          asio::post(self->strand(), [self] { self->on_commands(); });
      });
  manager->start(commands);
  return UsbCommandSender(std::move(commands));
}

}  // namespace tamrin
