#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/bytes.hpp"
#include "core/crypto/peer_fingerprint.hpp"
#include "core/link/ceremony_answers.hpp"
#include "core/link/datagram_acceptance.hpp"
#include "core/link/freshness_window.hpp"
#include "core/link/link_end.hpp"
#include "core/link/session_action.hpp"
#include "core/pairing/allow_code.hpp"
#include "core/wire/message.hpp"
#include "core/wire/record_assembler.hpp"
#include "core/wire/version_range.hpp"

namespace tamrin {

// Fixed for the life of a session.
struct SessionConfig {
  VersionRange versions{1, 7};
  // The largest datagram payload this side accepts.
  std::uint16_t max_datagram_payload = 1200;
  // The connection's TLS exporter value. Absent on a connection that has none, which rules out
  // the ceremonies; present but not 32 bytes when the exporter failed.
  std::optional<Bytes> channel_binding;
  // The iPad's certificate key is in the trust book.
  bool trusted = false;
  PeerFingerprint own_fingerprint;
  PeerFingerprint peer_fingerprint;
};

// The connector's side of one link with one iPad: handshake and version negotiation, admission,
// keep-alive, pen filtering, commands, the pairing and allow ceremonies, and the close with its
// reason. It does no I/O and reads no clock: every input comes with `now` (nanoseconds of one
// monotonic clock) and the transport carries out the returned actions in order. Once Closed, no
// entry point returns actions again.
class Session {
 public:
  enum class State : std::uint8_t {
    AwaitingHello,
    PairRequested,
    PairChallenged,
    PairVerifying,
    AllowRequested,
    AllowChallenged,
    AllowPrompting,
    Negotiated,
    Established,
    Closed,
  };

  Session(SessionConfig config, std::uint64_t now);

  // Bytes from the control stream, in any chunks.
  SessionActions control_bytes(ByteView bytes, std::uint64_t now);
  // One pen datagram; the released samples go to the host.
  DatagramResult datagram(ByteView bytes, std::uint64_t now);
  // Timers; the transport calls it on every tick.
  SessionActions poll(std::uint64_t now);
  // The host's answer to RequestAdmission.
  SessionActions admit(bool allowed, std::uint64_t now);
  // The host or the transport ends the link: Goodbye `reason`, end reason Local.
  SessionActions close(GoodbyeReason reason);
  // The connection is gone; nothing more can be sent.
  SessionActions transport_failed(std::string text);

  // The ceremony answers; each does nothing outside the state that waits for it.
  SessionActions pair_decision(const PairDecision& decision, std::uint64_t now);
  SessionActions pair_verdict(const PairOutcome& verdict, std::uint64_t now);
  SessionActions allow_decision(const AllowRequestDecision& decision, std::uint64_t now);
  SessionActions allow_verdict(const AllowVerdict& verdict, std::uint64_t now);

  State state() const { return static_cast<State>(state_.index()); }
  // Set at creation or by a completed ceremony.
  bool trusted() const { return trusted_; }
  // What Hello negotiated; absent before.
  const std::optional<LinkNegotiated>& negotiated() const { return negotiated_; }
  // The end reason once Closed.
  const LinkEnd* end() const;

 private:
  struct AwaitingHello {};
  struct PairRequested {
    PairRequest request;
    std::uint8_t version;
  };
  struct PairChallenged {
    PairRequest request;
    std::uint8_t version;
    Bytes32 own_nonce;
  };
  struct PairVerifying {};
  struct AllowRequested {
    AllowRequest request;
    std::uint8_t version;
  };
  struct AllowChallenged {
    AllowRequest request;
    std::uint8_t version;
    Bytes32 own_nonce;
  };
  struct AllowPrompting {
    AllowCode code;
    std::uint64_t deadline;
    // Kept for the confirmation sent on acceptance.
    Bytes transcript;
  };
  struct Negotiated {};
  struct Established {};
  struct Closed {
    LinkEnd end;
  };
  // In the order of State.
  using StateData =
      std::variant<AwaitingHello, PairRequested, PairChallenged, PairVerifying, AllowRequested,
                   AllowChallenged, AllowPrompting, Negotiated, Established, Closed>;

  void dispatch(const Message& message, std::uint64_t now, SessionActions& out);
  void receive(const Hello& hello, std::uint64_t now, SessionActions& out);
  void receive(const Ping& ping, std::uint64_t now, SessionActions& out);
  void receive(const Pong& pong, std::uint64_t now, SessionActions& out);
  void receive(const Goodbye& goodbye, std::uint64_t now, SessionActions& out);
  void receive(const Command& command, std::uint64_t now, SessionActions& out);
  void receive(const PenTransition& transition, std::uint64_t now, SessionActions& out);
  void receive(const PairRequest& request, std::uint64_t now, SessionActions& out);
  void receive(const PairProof& proof, std::uint64_t now, SessionActions& out);
  void receive(const AllowRequest& request, std::uint64_t now, SessionActions& out);
  void receive(const AllowReveal& reveal, std::uint64_t now, SessionActions& out);

  void run_timers(std::uint64_t now, SessionActions& out);
  void send_ping(std::uint64_t now, SessionActions& out);
  bool silent(std::uint64_t now) const;
  // The binding when it is present and 32 bytes long.
  std::optional<Bytes32> channel_binding32() const;
  // Pairing and allow share the version rule; nothing when no common version reaches `minimum`.
  std::optional<std::uint8_t> ceremony_version(VersionRange peer, std::uint8_t minimum) const;

  // False when the record could not be encoded; the session is then Closed with EncodeFailed.
  bool send(const Message& message, SessionActions& out);
  void close_with_goodbye(GoodbyeReason reason, LinkEnd end, SessionActions& out);
  void protocol_error(std::string text, SessionActions& out);
  void refuse_hello(HelloResult result, VersionRange range, SessionActions& out);
  void refuse_pairing(const PairOutcome& outcome, SessionActions& out);
  void refuse_allow(const AllowOutcome& outcome, SessionActions& out);
  void finish(LinkEnd end, SessionActions& out);

  SessionConfig config_;
  StateData state_;
  bool trusted_;
  // A pairing or allow ceremony succeeded here; a connection runs at most one.
  bool ceremony_completed_ = false;
  std::optional<LinkNegotiated> negotiated_;
  // Creation, or the end of a successful allow ceremony; the handshake limit counts from here.
  std::uint64_t phase_start_;
  std::uint64_t last_record_time_;
  std::uint64_t next_ping_time_ = 0;
  std::uint32_t next_ping_number_ = 1;
  RecordAssembler assembler_;
  FreshnessWindow window_;
};

// "AwaitingHello", "Established", ...
std::string debug_text(Session::State state);

}  // namespace tamrin
