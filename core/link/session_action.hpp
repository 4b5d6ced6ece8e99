#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/bytes.hpp"
#include "core/frames/pen_sample.hpp"
#include "core/link/link_end.hpp"
#include "core/link/pairing_transcript.hpp"
#include "core/pairing/allow_code.hpp"
#include "core/wire/message.hpp"
#include "core/wire/results.hpp"

namespace tamrin {

// What a Hello negotiated: the link version and the largest datagram payload both sides accept.
struct LinkNegotiated {
  std::uint8_t version = 0;
  std::uint64_t max_datagram_payload = 0;

  friend bool operator==(const LinkNegotiated&, const LinkNegotiated&) = default;
};

// "LinkNegotiated { version: 7, max_datagram_payload: 1200 }".
std::string debug_text(const LinkNegotiated& negotiated);

// One step the transport must carry out for its session, in the order the session returns them.
struct SessionAction {
  // Queue one encoded record on the control stream.
  struct Send {
    Bytes record;
    friend bool operator==(const Send&, const Send&) = default;
  };
  // Ask the code-pairing state whether an offer is open; answer with pair_decision.
  struct PairingRequested {
    PairMethod method;
    friend bool operator==(const PairingRequested&, const PairingRequested&) = default;
  };
  // Have the pairing state check the proof over the transcript; answer with pair_verdict.
  struct VerifyPairing {
    PairMethod method;
    PairingTranscript transcript;
    Bytes32 proof;
    friend bool operator==(const VerifyPairing&, const VerifyPairing&) = default;
  };
  // A ceremony made the iPad trusted; the link goes on and expects Hello.
  struct Paired {
    friend bool operator==(const Paired&, const Paired&) = default;
  };
  // Ask the allow state to take the request; answer with allow_decision.
  struct AllowRequested {
    AllowRequest request;
    friend bool operator==(const AllowRequested&, const AllowRequested&) = default;
  };
  // Show the user the code and the iPad's name; answer with allow_verdict.
  struct AllowPrompt {
    AllowCode code;
    std::string name;
    friend bool operator==(const AllowPrompt&, const AllowPrompt&) = default;
  };
  // Ask the host to admit the link; answer with admit.
  struct RequestAdmission {
    LinkNegotiated negotiated;
    friend bool operator==(const RequestAdmission&, const RequestAdmission&) = default;
  };
  // The link is live.
  struct Established {
    LinkNegotiated negotiated;
    friend bool operator==(const Established&, const Established&) = default;
  };
  // A front-app frame for the host.
  struct Command {
    Bytes payload;
    friend bool operator==(const Command&, const Command&) = default;
  };
  // The releasing sample of an accepted PenTransition, for the host's pen handling.
  struct Pen {
    PenSampleBytes sample;
    friend bool operator==(const Pen&, const Pen&) = default;
  };
  // Close the connection and tell the host why. Always the last action of a session.
  struct Closed {
    LinkEnd end;
    friend bool operator==(const Closed&, const Closed&) = default;
  };

  using Value = std::variant<Send, PairingRequested, VerifyPairing, Paired, AllowRequested,
                             AllowPrompt, RequestAdmission, Established, Command, Pen, Closed>;
  Value value;

  friend bool operator==(const SessionAction&, const SessionAction&) = default;
};

using SessionActions = std::vector<SessionAction>;

// The variant name and its fields, byte fields in lower-case hexadecimal:
// "Send(0200060001070000)", "PairingRequested(Code)", "Closed(HandshakeTimeout)".
std::string debug_text(const SessionAction& action);

// The form the link trace prints: "[send(0x02), Established, send(0x03)]". Send shows the record
// type, Closed its end reason, every other action only its name.
std::string trace_text(std::span<const SessionAction> actions);

}  // namespace tamrin
