#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/bytes.hpp"
#include "core/receiver/usb_link_id.hpp"
#include "core/usb/link/usb_command.hpp"
#include "core/usb/link/usb_event.hpp"
#include "core/usb/link/usb_stream_close.hpp"
#include "core/usb/link/usb_stream_frame.hpp"
#include "core/usb/usbmux/connect_interpreter.hpp"
#include "core/usb/usbmux/listen_interpreter.hpp"
#include "core/usb/usbmux/usbmux_message.hpp"

namespace tamrin {

// Output a link may hold unwritten, so a stalled iPad cannot make the connector buffer without
// bound.
inline constexpr std::size_t kUsbPendingLimit = 262144;
// After this many refusals by the host an iPad is no longer connected until it is plugged in again.
inline constexpr std::uint64_t kUsbRefusalLimit = 5;

// The manager's settings apart from where usbmuxd is and how the time is read.
struct UsbLinkSettings {
  // Consecutive listen attempts on the ladder; after them usbmuxd is tried only once a minute,
  // and when asked to (ListenAgain). None keeps to the ladder for ever.
  std::optional<std::uint64_t> max_listen_attempts;
  std::string prog_name;
  std::string client_version;
  // usbmuxd's address as failure texts show it.
  std::string usbmuxd_addr_text;
  std::uint16_t ipad_port = 0;
  bool accept_any_product = false;
  bool auto_connect = true;
};

// One of the manager's connections to usbmuxd: the listen connection of one attempt, or a
// link's.
struct UsbListenSocket {
  std::uint64_t generation = 0;
  friend bool operator==(const UsbListenSocket&, const UsbListenSocket&) = default;
};
using UsbSocketTag = std::variant<UsbListenSocket, UsbLinkId>;

// A non-blocking write: the bytes the socket took (0 when it would block), or failed for any
// other reason.
struct UsbWriteOutcome {
  std::size_t taken = 0;
  bool failed = false;
};
using UsbSocketWrite = std::function<UsbWriteOutcome(const UsbSocketTag&, ByteView)>;

// What the driver must do, in order.
struct UsbAction {
  // Connect a new socket to usbmuxd and report the outcome with socket_opened or
  // socket_open_failed.
  struct Open {
    UsbSocketTag socket;
    friend bool operator==(const Open&, const Open&) = default;
  };
  // Close the socket; whatever it still reports is stale.
  struct Drop {
    UsbSocketTag socket;
    friend bool operator==(const Drop&, const Drop&) = default;
  };
  // Hand the event to the host's handler.
  struct Report {
    UsbEvent event;
    friend bool operator==(const Report&, const Report&) = default;
  };

  std::variant<Open, Drop, Report> value;

  friend bool operator==(const UsbAction&, const UsbAction&) = default;
};

// The USB link manager's decisions, without sockets or clocks: the listen connection with its
// retries, the devices plugged in with their connection delays, and each iPad stream's hello,
// framing, keep-alive and pending output. Writes go through the given non-blocking write, which
// never waits; everything else the driver does comes back as actions.
class UsbLinkMachine {
 public:
  enum class DeviceState : std::uint8_t { Scheduled, Connecting, Connected, GaveUp };

  struct DeviceEntry {
    UsbDevice device;
    DeviceState state = DeviceState::Scheduled;
    std::uint64_t next_attempt = 0;
    // Connection attempts since the last established link.
    std::uint64_t attempts = 0;
    std::uint64_t refusals = 0;
  };

  UsbLinkMachine(UsbLinkSettings settings, UsbSocketWrite write);

  // The periodic step (every 50 ms): the due listen attempt, link timers, due connections,
  // pending output and keep-alives. The first listen attempt is due at once.
  std::vector<UsbAction> tick(std::uint64_t now);
  // When tick next has something to do: a time at or before `now` while a link exists (its
  // timers, keep-alive and pending output are checked at every tick), else the due listen
  // attempt or device connection; nothing while it only waits for usbmuxd or a command.
  std::optional<std::uint64_t> next_due(std::uint64_t now) const;

  // The outcome of an Open action.
  std::vector<UsbAction> socket_opened(const UsbSocketTag& socket, std::uint64_t now);
  std::vector<UsbAction> socket_open_failed(const UsbSocketTag& socket, const std::string& error,
                                            std::uint64_t now);

  // Bytes read from a socket, and the end of its stream. Stale sockets are ignored.
  std::vector<UsbAction> socket_bytes(const UsbSocketTag& socket, ByteView bytes,
                                      std::uint64_t now);
  std::vector<UsbAction> socket_ended(const UsbSocketTag& socket, std::uint64_t now);

  // False when a Send is refused; nothing of it is queued then. A Send for an established link
  // that is refused (a payload of a bad size, or over the pending limit) also closes the link,
  // reconnecting; one for a link that is gone or not yet established changes nothing.
  struct CommandOutcome {
    bool accepted = true;
    std::vector<UsbAction> actions;
  };
  CommandOutcome command(const UsbCommand& command, std::uint64_t now);

  // The host has gone: every link closes with "USB link stopped" and nothing is retried.
  std::vector<UsbAction> stop();

  bool running() const { return running_; }
  const DeviceEntry* device(std::uint32_t device_id) const;
  // Unwritten output of the device's link; 0 without a link.
  std::size_t pending_output(std::uint32_t device_id) const;
  // Sends refused for an established link, each of which closed it.
  std::uint64_t refused_sends() const { return refused_sends_; }

 private:
  enum class LinkPhase : std::uint8_t { WaitingForConnect, WaitingForHello, Established };

  struct Link {
    std::uint64_t serial = 0;
    LinkPhase phase = LinkPhase::WaitingForConnect;
    ConnectInterpreter connect;
    std::uint64_t hello_since = 0;
    UsbFrameSplitter splitter;
    Bytes pending;
    bool opened = false;
  };

  struct Listen {
    std::uint64_t generation = 0;
    // Absent until the socket is open and the Listen request went out.
    std::optional<ListenInterpreter> interpreter;
    // When usbmuxd accepted the Listen.
    std::optional<std::uint64_t> accepted_at;
  };

  class Step;

  void attempt_listen(Step& step);
  void listen_failure(Step& step, const std::string& reason);
  // Delay before the next attempt after a listen accepted at `accepted_at` failed.
  std::uint64_t relisten_delay(std::uint64_t accepted_at, std::uint64_t now);
  bool gave_up_listening() const;
  void handle_listen_event(Step& step, ListenEvent event);
  void start_connection(Step& step, std::uint32_t device_id, DeviceEntry& device);
  void link_bytes(Step& step, std::uint32_t device_id, ByteView bytes);
  void link_frames(Step& step, std::uint32_t device_id, ByteView bytes);
  // False when the frame ended the link.
  bool link_frame(Step& step, std::uint32_t device_id, Link& link, Bytes payload);
  void close_link(Step& step, std::uint32_t device_id, const std::string& text, bool reconnect);
  void flush(Step& step, std::uint32_t device_id, Link& link);
  bool write_whole(const UsbSocketTag& socket, ByteView bytes);
  Link* find_link(const UsbLinkId& id);

  UsbLinkSettings settings_;
  UsbSocketWrite write_;
  bool running_ = true;
  std::optional<Listen> listen_;
  std::uint64_t listen_attempts_ = 0;
  // The last accepted listen that failed was followed by an attempt at once.
  bool relistened_at_once_ = false;
  std::uint64_t listen_generation_ = 0;
  std::optional<std::uint64_t> next_listen_ = 0;
  std::uint64_t last_keepalive_ = 0;
  std::uint64_t next_serial_ = 0;
  std::uint64_t refused_sends_ = 0;
  std::map<std::uint32_t, DeviceEntry> devices_;
  std::map<std::uint32_t, Link> links_;
};

}  // namespace tamrin
