#pragma once

#include <string>
#include <variant>

#include "core/wire/results.hpp"
#include "core/wire/version_range.hpp"
#include "core/wire/wire_error.hpp"

namespace tamrin {

// Why a link ended. Every close of a session carries exactly one.
struct LinkEnd {
  // The host or the transport closed the link.
  struct Local {
    GoodbyeReason reason;
    friend bool operator==(const Local&, const Local&) = default;
  };
  // The iPad said Goodbye.
  struct PeerGoodbye {
    GoodbyeReason reason;
    friend bool operator==(const PeerGoodbye&, const PeerGoodbye&) = default;
  };
  // Hello or admission refused; peer_versions is the range the refusing HelloAck named.
  struct Refused {
    HelloResult result;
    VersionRange peer_versions;
    friend bool operator==(const Refused&, const Refused&) = default;
  };
  struct HandshakeTimeout {
    friend bool operator==(const HandshakeTimeout&, const HandshakeTimeout&) = default;
  };
  struct ControlTimeout {
    friend bool operator==(const ControlTimeout&, const ControlTimeout&) = default;
  };
  struct ProtocolError {
    std::string text;
    friend bool operator==(const ProtocolError&, const ProtocolError&) = default;
  };
  struct ControlQueueFull {
    friend bool operator==(const ControlQueueFull&, const ControlQueueFull&) = default;
  };
  struct Transport {
    std::string text;
    friend bool operator==(const Transport&, const Transport&) = default;
  };
  struct PairingRefused {
    PairOutcome outcome;
    friend bool operator==(const PairingRefused&, const PairingRefused&) = default;
  };
  struct AllowRefused {
    AllowOutcome outcome;
    friend bool operator==(const AllowRefused&, const AllowRefused&) = default;
  };
  // A record the session had to send could not be encoded, so the iPad was not told why the link
  // ends; record names the record type.
  struct EncodeFailed {
    std::string record;
    WireError error;
    friend bool operator==(const EncodeFailed&, const EncodeFailed&) = default;
  };

  using Value =
      std::variant<Local, PeerGoodbye, Refused, HandshakeTimeout, ControlTimeout, ProtocolError,
                   ControlQueueFull, Transport, PairingRefused, AllowRefused, EncodeFailed>;
  Value value;

  friend bool operator==(const LinkEnd&, const LinkEnd&) = default;
};

// The variant name and its fields: "Local(Shutdown)", "HandshakeTimeout",
// "ProtocolError(\"unexpected Hello record\")",
// "Refused { result: PairingRequired, peer_versions: VersionRange { low: 1, high: 7 } }",
// "EncodeFailed { record: HelloAck, error: InvalidField(\"versions\") }".
std::string debug_text(const LinkEnd& end);

}  // namespace tamrin
