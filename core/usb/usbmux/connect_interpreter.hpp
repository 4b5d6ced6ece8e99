#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/bytes.hpp"
#include "core/usb/usbmux/usbmux_header.hpp"

namespace tamrin {

// How long usbmuxd may take to answer a Connect request.
inline constexpr std::uint64_t kConnectReplyTimeoutNs = 3'000'000'000;

struct ConnectOutcome {
  // The connection now carries the iPad's stream; `stream_start` is what followed the reply in
  // the same read and is the first part of that stream.
  struct Opened {
    Bytes stream_start;
    friend bool operator==(const Opened&, const Opened&) = default;
  };
  struct Failed {
    std::string reason;
    friend bool operator==(const Failed&, const Failed&) = default;
  };

  std::variant<Opened, Failed> value;

  friend bool operator==(const ConnectOutcome&, const ConnectOutcome&) = default;
};

// Waits for the answer to a Connect request on its connection. It decides once: after Opened or
// Failed it reads nothing more, and the caller takes the connection's bytes as the iPad's stream.
class ConnectInterpreter {
 public:
  // `sent_at`: host-clock time the Connect request was sent.
  explicit ConnectInterpreter(std::uint64_t sent_at) : sent_at_(sent_at) {}

  // The outcome once `bytes` complete the reply; nothing while more is needed or once decided.
  std::optional<ConnectOutcome> push(ByteView bytes);

  // Failed when the reply is still missing 3 s after the request; nothing otherwise.
  std::optional<ConnectOutcome> check_timeout(std::uint64_t now);

 private:
  enum class State : std::uint8_t { WaitingForReply, Open, Closed };

  ConnectOutcome fail(std::string reason);

  std::uint64_t sent_at_;
  State state_ = State::WaitingForReply;
  UsbmuxDecoder decoder_;
};

}  // namespace tamrin
