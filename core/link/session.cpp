/*
 * Runs the connector's side of one iPad link as a state machine. State lives in the variant
 * state_, and a State number is its index. Control bytes become records, and each record passes
 * the kAcceptedIn table before its receive overload runs. Host answers come back through admit and
 * the ceremony methods. Timers run in poll. Every step adds Send, Closed and other actions to a
 * SessionActions list, and the caller carries them out in order. Every close goes through finish,
 * and after that entry points return nothing.
 */
#include "core/link/session.hpp"

#include <algorithm>
#include <initializer_list>
#include <limits>
#include <utility>

#include "core/elapsed.hpp"
#include "core/frames/pen_datagram.hpp"
#include "core/frames/pen_sample.hpp"
#include "core/link/pairing_transcript.hpp"
#include "core/pairing/allow_transcript.hpp"
#include "core/wire/record.hpp"

namespace tamrin {
namespace {

// Inputs give `now` in nanoseconds, so every limit is a multiple of this.
constexpr std::uint64_t kSecond = 1'000'000'000;
// A handshake phase, or a control stream without records, that has lasted exactly 5 s is over.
constexpr std::uint64_t kHandshakeLimit = 5 * kSecond;
// Applies in Established and AllowPrompting. If no record of any kind arrives for this long, the
// session closes with ControlTimeout.
constexpr std::uint64_t kSilenceLimit = 5 * kSecond;
constexpr std::uint64_t kPingInterval = kSecond;
// The allow state's own prompt deadline (60 s) normally ends the wait first; this is the last
// resort should its answer never arrive.
constexpr std::uint64_t kAllowPromptLimit = 65 * kSecond;
// The smaller of the two sides' maximum payloads must reach this, or Hello is refused with
// DatagramTooSmall.
constexpr std::uint16_t kMinDatagramPayload = 56;
// Lowest common version for pairing, for allow, and for accepting PenTransition records.
constexpr std::uint8_t kPairingMinVersion = 2;
constexpr std::uint8_t kAllowMinVersion = 7;
constexpr std::uint8_t kPenTransitionMinVersion = 3;
constexpr std::size_t kChannelBindingSize = 32;
// Index of the byte in a pen sample that is read as its PenPhase.
constexpr std::size_t kPenPhaseOffset = 8;

using State = Session::State;

// The states that take a record type; a record arriving in any other state is a protocol error.
using StateSet = std::uint16_t;

// One bit per State index. The ten states fit in 16 bits. Example: {AwaitingHello, PairChallenged}
// sets bits 0 and 2, giving 5.
constexpr StateSet states(std::initializer_list<State> members) {
  StateSet set = 0;
  for (State state : members) {
    set = static_cast<StateSet>(set | (1u << static_cast<unsigned>(state)));
  }
  return set;
}

constexpr bool contains(StateSet set, State state) {
  return (set >> static_cast<unsigned>(state)) & 1u;
}

// Every state except Closed.
constexpr StateSet kAnyOpenState =
    states({State::AwaitingHello, State::PairRequested, State::PairChallenged, State::PairVerifying,
            State::AllowRequested, State::AllowChallenged, State::AllowPrompting, State::Negotiated,
            State::Established});

// The dispatch table. Records only the connector sends (HelloAck, the challenges and the
// results) are never accepted.
template <class Record>
constexpr StateSet kAcceptedIn = 0;
// After a successful ceremony the session goes back to AwaitingHello, so the same connection can
// then send its Hello.
template <>
constexpr StateSet kAcceptedIn<Hello> = states({State::AwaitingHello});
// A Ping while the user is deciding on an allow prompt refreshes the last record time, which keeps
// the silence limit from ending the wait.
template <>
constexpr StateSet kAcceptedIn<Ping> = states({State::AllowPrompting, State::Established});
template <>
constexpr StateSet kAcceptedIn<Pong> = states({State::Established});
template <>
constexpr StateSet kAcceptedIn<Goodbye> = kAnyOpenState;
template <>
constexpr StateSet kAcceptedIn<Command> = states({State::Established});
// Also needs a negotiated version of at least 3.
template <>
constexpr StateSet kAcceptedIn<PenTransition> = states({State::Established});
// PairRequest and AllowRequest are both accepted only in AwaitingHello. Once one ceremony has
// completed, receive rejects any further one through ceremony_completed_.
template <>
constexpr StateSet kAcceptedIn<PairRequest> = states({State::AwaitingHello});
template <>
constexpr StateSet kAcceptedIn<PairProof> = states({State::PairChallenged});
template <>
constexpr StateSet kAcceptedIn<AllowRequest> = states({State::AwaitingHello});
template <>
constexpr StateSet kAcceptedIn<AllowReveal> = states({State::AllowChallenged});

// Clamps at the maximum instead of wrapping. Example: max - 1 plus 2 gives max, so a deadline can
// never wrap around to the past.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// Whole seconds, rounded up, as the one-byte detail of a refusal.
std::uint8_t detail_seconds(std::uint64_t nanoseconds) {
  // Example: 1,200,000,000 ns gives 1 + 1 = 2 seconds. Anything above 255 s is reported as 255.
  const std::uint64_t seconds = nanoseconds / kSecond + (nanoseconds % kSecond != 0 ? 1 : 0);
  return static_cast<std::uint8_t>(std::min<std::uint64_t>(seconds, 255));
}

std::string unexpected_text(const Message& message) {
  return "unexpected " + std::string(record_type_name(record_type_code(message))) + " record";
}

}  // namespace

// The timers for the handshake and for silence both start at construction. trusted_ starts from
// the config and can later be set by a ceremony.
Session::Session(SessionConfig config, std::uint64_t now)
    : config_(std::move(config)),
      trusted_(config_.trusted),
      phase_start_(now),
      last_record_time_(now) {}

// Non-null only while state_ holds Closed. The pointer refers into state_.
const LinkEnd* Session::end() const {
  const auto* closed = std::get_if<Closed>(&state_);
  return closed != nullptr ? &closed->end : nullptr;
}

// Each complete record refreshes the silence timer and is dispatched in the order received. The
// first record that closes the session stops the loop, and later records from the same bytes are
// dropped. An assembler error is reported only after every complete record before it has been
// dispatched.
SessionActions Session::control_bytes(ByteView bytes, std::uint64_t now) {
  SessionActions out;
  if (state() == State::Closed) {
    return out;
  }
  AssembledRecords assembled = assembler_.push(bytes);
  for (const Message& message : assembled.messages) {
    last_record_time_ = now;
    dispatch(message, now, out);
    if (state() == State::Closed) {
      return out;
    }
  }
  if (assembled.error) {
    protocol_error("control stream: " + display_text(*assembled.error), out);
  }
  return out;
}

// Before Hello has negotiated, the version is 0, and the datagram is judged as arriving outside
// Established. window_ is shared with the PenTransition check.
DatagramResult Session::datagram(ByteView bytes, std::uint64_t now) {
  const std::uint8_t version = negotiated_ ? negotiated_->version : 0;
  return accept_datagram(window_, bytes, version, state() == State::Established, now);
}

SessionActions Session::poll(std::uint64_t now) {
  SessionActions out;
  run_timers(now, out);
  return out;
}

// Ignored outside Negotiated. A refusal reports ControllerBusy together with this side's own
// version range.
SessionActions Session::admit(bool allowed, std::uint64_t now) {
  SessionActions out;
  if (state() != State::Negotiated) {
    return out;
  }
  if (!allowed) {
    refuse_hello(HelloResult::ControllerBusy, config_.versions, out);
    return out;
  }
  // The state changes before the HelloAck is sent. If encoding fails, send's finish overwrites it
  // with Closed.
  state_ = Established{};
  // A ping time of `now` makes the run_timers call below send a Ping at once. If no record has
  // arrived for 5 s by then, it closes with ControlTimeout instead.
  next_ping_time_ = now;
  const LinkNegotiated link = *negotiated_;
  if (!send(HelloAck{HelloResult::Accepted, link.version, config_.versions,
                     static_cast<std::uint16_t>(link.max_datagram_payload)},
            out)) {
    return out;
  }
  out.push_back({SessionAction::Established{link}});
  // The first Ping goes out at once, in the same batch.
  run_timers(now, out);
  return out;
}

// Does nothing once Closed, because close_with_goodbye checks for that.
SessionActions Session::close(GoodbyeReason reason) {
  SessionActions out;
  close_with_goodbye(reason, LinkEnd{LinkEnd::Local{reason}}, out);
  return out;
}

// No Goodbye is sent, because the connection can no longer carry it.
SessionActions Session::transport_failed(std::string text) {
  SessionActions out;
  if (state() != State::Closed) {
    finish(LinkEnd{LinkEnd::Transport{std::move(text)}}, out);
  }
  return out;
}

// A Challenge moves to PairChallenged and sends the nonce. LockedOut refuses and reports the
// remaining time in whole seconds. Any other decision refuses with no_offer.
SessionActions Session::pair_decision(const PairDecision& decision, std::uint64_t) {
  SessionActions out;
  const auto* requested = std::get_if<PairRequested>(&state_);
  if (requested == nullptr) {
    return out;
  }
  if (const auto* challenge = std::get_if<PairDecision::Challenge>(&decision.value)) {
    const std::uint8_t version = requested->version;
    state_ = PairChallenged{requested->request, version, challenge->nonce};
    send(PairChallenge{version, challenge->nonce}, out);
  } else if (const auto* locked = std::get_if<PairDecision::LockedOut>(&decision.value)) {
    refuse_pairing(PairOutcome::locked_out(detail_seconds(locked->remaining)), out);
  } else {
    refuse_pairing(PairOutcome::no_offer(), out);
  }
  return out;
}

// A refused verdict ends the link. An accepted one makes the link trusted and goes back to
// AwaitingHello, so the iPad's next Hello is negotiated.
SessionActions Session::pair_verdict(const PairOutcome& verdict, std::uint64_t) {
  SessionActions out;
  if (state() != State::PairVerifying) {
    return out;
  }
  if (!verdict.is_accepted()) {
    refuse_pairing(verdict, out);
    return out;
  }
  // The phase start stays: the handshake limit still counts from the connection's start.
  trusted_ = true;
  // Blocks a second ceremony on this connection.
  ceremony_completed_ = true;
  state_ = AwaitingHello{};
  // Paired is reported only if the PairResult actually went out.
  if (send(PairResult{verdict}, out)) {
    out.push_back({SessionAction::Paired{}});
  }
  return out;
}

// A Refused answer ends the link. Otherwise the decision is taken to be a Challenge: the nonce is
// kept, and the iPad is sent an AllowChallenge.
SessionActions Session::allow_decision(const AllowRequestDecision& decision, std::uint64_t) {
  SessionActions out;
  const auto* requested = std::get_if<AllowRequested>(&state_);
  if (requested == nullptr) {
    return out;
  }
  if (const auto* refused = std::get_if<AllowRequestDecision::Refused>(&decision.value)) {
    refuse_allow(refused->outcome, out);
    return out;
  }
  const Bytes32& nonce = std::get<AllowRequestDecision::Challenge>(decision.value).nonce;
  const std::uint8_t version = requested->version;
  state_ = AllowChallenged{requested->request, version, nonce};
  send(AllowChallenge{version, nonce}, out);
  return out;
}

SessionActions Session::allow_verdict(const AllowVerdict& verdict, std::uint64_t now) {
  SessionActions out;
  const auto* prompting = std::get_if<AllowPrompting>(&state_);
  if (prompting == nullptr) {
    return out;
  }
  if (const auto* refused = std::get_if<AllowVerdict::Refused>(&verdict.value)) {
    refuse_allow(refused->outcome, out);
    return out;
  }
  // The binding passed its length check when the request arrived.
  const Bytes32 confirmation = allow_confirmation(*channel_binding32(), prompting->transcript);
  trusted_ = true;
  ceremony_completed_ = true;
  // Unlike pairing, allow restarts the handshake limit here, because the prompt may have taken
  // much longer than 5 s.
  phase_start_ = now;
  state_ = AwaitingHello{};
  if (send(AllowResult{AllowOutcome::accepted(confirmation)}, out)) {
    out.push_back({SessionAction::Paired{}});
  }
  return out;
}

// A record type whose set does not contain the current state closes with a protocol error. The if
// constexpr means receive is instantiated only for types that have a non-empty set, so types only
// the connector sends need no overload.
void Session::dispatch(const Message& message, std::uint64_t now, SessionActions& out) {
  std::visit(
      [&](const auto& record) {
        using Record = std::decay_t<decltype(record)>;
        if (!contains(kAcceptedIn<Record>, state())) {
          protocol_error(unexpected_text(message), out);
          return;
        }
        if constexpr (kAcceptedIn<Record> != 0) {
          receive(record, now, out);
        }
      },
      message);
}

// An untrusted iPad is refused. Example: own {1,7} and peer {1,1} gives VersionUnsupported naming
// {2,7}. Otherwise it gets PairingRequired. For a trusted iPad with own {1,7} and peer {3,9}, the
// version is min(9,7) = 7, which is at least max(3,1), so it is accepted. Peer {8,9} gives 7 < 8,
// which is refused.
void Session::receive(const Hello& hello, std::uint64_t, SessionActions& out) {
  const VersionRange own = config_.versions;
  const VersionRange peer = hello.versions;
  if (!trusted_) {
    // An iPad too old to pair is told to update rather than to pair.
    if (peer.high < kPairingMinVersion && own.high >= kPairingMinVersion) {
      refuse_hello(HelloResult::VersionUnsupported, VersionRange{kPairingMinVersion, own.high},
                   out);
    } else {
      refuse_hello(HelloResult::PairingRequired, own, out);
    }
    return;
  }
  const std::uint8_t version = std::min(peer.high, own.high);
  if (version < std::max(peer.low, own.low)) {
    refuse_hello(HelloResult::VersionUnsupported, own, out);
    return;
  }
  // Example: own 1200 and peer 40 gives 40, which is below 56, so the result is DatagramTooSmall.
  const std::uint16_t payload = std::min(config_.max_datagram_payload, hello.max_datagram_payload);
  if (payload < kMinDatagramPayload) {
    refuse_hello(HelloResult::DatagramTooSmall, own, out);
    return;
  }
  // Set before the host is asked, so that admit can build the HelloAck from it.
  negotiated_ = LinkNegotiated{version, payload};
  state_ = Negotiated{};
  out.push_back({SessionAction::RequestAdmission{*negotiated_}});
}

// Echoes the number and send time unchanged.
void Session::receive(const Ping& ping, std::uint64_t, SessionActions& out) {
  send(Pong{ping.number, ping.send_time}, out);
}

// A Pong only refreshes the last record time, which every record does.
void Session::receive(const Pong&, std::uint64_t, SessionActions&) {}

void Session::receive(const Goodbye& goodbye, std::uint64_t, SessionActions& out) {
  finish(LinkEnd{LinkEnd::PeerGoodbye{goodbye.reason}}, out);
}

void Session::receive(const Command& command, std::uint64_t, SessionActions& out) {
  out.push_back({SessionAction::Command{command.payload}});
}

void Session::receive(const PenTransition& transition, std::uint64_t, SessionActions& out) {
  // Established is reached only through Hello, so negotiated_ is set here.
  if (negotiated_->version < kPenTransitionMinVersion) {
    protocol_error(unexpected_text(transition), out);
    return;
  }
  const auto datagram = decode_pen_datagram(transition.datagram);
  if (!datagram.ok() || !is_releasing(static_cast<PenPhase>(datagram->sample[kPenPhaseOffset]))) {
    protocol_error("pen transition is not a releasing pen datagram", out);
    return;
  }
  // A sample is forwarded only when window_ accepts the datagram's sequence.
  if (window_.check_transition(datagram->sequence)) {
    out.push_back({SessionAction::Pen{datagram->sample}});
  }
}

void Session::receive(const PairRequest& request, std::uint64_t, SessionActions& out) {
  // A connection with no binding, or one that has already completed a ceremony, treats the request
  // as a protocol error. A binding that is present but not 32 bytes is a protocol error too.
  if (!config_.channel_binding || ceremony_completed_) {
    protocol_error("pairing not allowed on this connection", out);
    return;
  }
  if (config_.channel_binding->size() != kChannelBindingSize) {
    protocol_error("no TLS channel binding", out);
    return;
  }
  const std::optional<std::uint8_t> version =
      ceremony_version(request.versions, kPairingMinVersion);
  if (!version) {
    refuse_pairing(PairOutcome::version_unsupported(), out);
    return;
  }
  state_ = PairRequested{request, *version};
  // The host answers with pair_decision.
  out.push_back({SessionAction::PairingRequested{request.method}});
}

void Session::receive(const PairProof& proof, std::uint64_t, SessionActions& out) {
  // dispatch has already confirmed that the state is PairChallenged.
  const auto& challenged = std::get<PairChallenged>(state_);
  const ByteView binding =
      config_.channel_binding ? ByteView(*config_.channel_binding) : ByteView();
  const std::optional<PairingTranscript> transcript = pairing_transcript(PairingCeremonyValues{
      challenged.version, challenged.request.method, config_.own_fingerprint,
      config_.peer_fingerprint, challenged.request.nonce, challenged.own_nonce, binding});
  // A missing binding becomes an empty view. pairing_transcript then returns nothing, so the link
  // closes.
  if (!transcript) {
    protocol_error("pairing transcript", out);
    return;
  }
  // Copied before state_ is reassigned, because `challenged` refers into the variant that the
  // assignment destroys.
  const PairMethod method = challenged.request.method;
  state_ = PairVerifying{};
  out.push_back({SessionAction::VerifyPairing{method, *transcript, proof.proof}});
}

void Session::receive(const AllowRequest& request, std::uint64_t, SessionActions& out) {
  if (!config_.channel_binding || ceremony_completed_) {
    protocol_error("allow not possible on this connection", out);
    return;
  }
  if (config_.channel_binding->size() != kChannelBindingSize) {
    protocol_error("no TLS channel binding", out);
    return;
  }
  // Same version rule as pairing, but the minimum is 7. Example: own {1,7} and peer {1,5} gives 5,
  // which is below 7, so the request is refused.
  const std::optional<std::uint8_t> version = ceremony_version(request.versions, kAllowMinVersion);
  if (!version) {
    refuse_allow(AllowOutcome::version_unsupported(), out);
    return;
  }
  state_ = AllowRequested{request, *version};
  out.push_back({SessionAction::AllowRequested{request}});
}

void Session::receive(const AllowReveal& reveal, std::uint64_t now, SessionActions& out) {
  const auto& challenged = std::get<AllowChallenged>(state_);
  const std::optional<Bytes32> binding = channel_binding32();
  // The reveal nonce must open the commitment that came in the request, bound to both
  // fingerprints, the binding and the connector's nonce.
  if (!binding || !allow_commitment_opens(challenged.request.commitment, config_.peer_fingerprint,
                                          config_.own_fingerprint, *binding, reveal.nonce,
                                          challenged.own_nonce)) {
    protocol_error("allow reveal does not open the commitment", out);
    return;
  }
  Bytes transcript =
      allow_transcript(challenged.version, config_.own_fingerprint, config_.peer_fingerprint,
                       reveal.nonce, challenged.own_nonce, *binding, challenged.request.name);
  const AllowCode code = derive_allow_code(transcript);
  // Copied before state_ is reassigned, for the same reason as the method in the PairProof
  // handler.
  std::string name = challenged.request.name;
  // The prompt deadline is 65 s from now, as the last resort in case no verdict ever arrives.
  state_ = AllowPrompting{code, saturating_add(now, kAllowPromptLimit), std::move(transcript)};
  out.push_back({SessionAction::AllowPrompt{code, std::move(name)}});
}

// In Established, silence is checked before a ping is due. In AllowPrompting, the deadline is
// checked before silence. Every other open state, including Negotiated while it waits for admit,
// is held to the handshake limit from phase_start_.
void Session::run_timers(std::uint64_t now, SessionActions& out) {
  switch (state()) {
    case State::Established:
      if (silent(now)) {
        close_with_goodbye(GoodbyeReason::Timeout, LinkEnd{LinkEnd::ControlTimeout{}}, out);
      } else if (now >= next_ping_time_) {
        send_ping(now, out);
      }
      return;
    case State::AllowPrompting:
      if (now >= std::get<AllowPrompting>(state_).deadline) {
        refuse_allow(AllowOutcome::expired(), out);
      } else if (silent(now)) {
        close_with_goodbye(GoodbyeReason::Timeout, LinkEnd{LinkEnd::ControlTimeout{}}, out);
      }
      return;
    case State::Closed:
      return;
    default:
      if (elapsed(phase_start_, now, kHandshakeLimit)) {
        close_with_goodbye(GoodbyeReason::Timeout, LinkEnd{LinkEnd::HandshakeTimeout{}}, out);
      }
      return;
  }
}

void Session::send_ping(std::uint64_t now, SessionActions& out) {
  // The number wraps; the iPad only echoes it.
  send(Ping{next_ping_number_++, now}, out);
  // The next Ping is due one interval after this one, not one interval after the previous due
  // time.
  next_ping_time_ = saturating_add(now, kPingInterval);
}

// Copies the binding into a fixed array for the allow functions. It returns nothing when the
// binding is absent or has the wrong size.
std::optional<Bytes32> Session::channel_binding32() const {
  if (!config_.channel_binding || config_.channel_binding->size() != kChannelBindingSize) {
    return std::nullopt;
  }
  Bytes32 binding{};
  std::copy(config_.channel_binding->begin(), config_.channel_binding->end(), binding.begin());
  return binding;
}

bool Session::silent(std::uint64_t now) const {
  return elapsed(last_record_time_, now, kSilenceLimit);
}

// Fails when this side cannot reach `minimum`. Otherwise the version is the lower of the two
// highs, which must reach both lows and the minimum. Example: own {1,7}, peer {1,5} and minimum 2
// give 5.
std::optional<std::uint8_t> Session::ceremony_version(VersionRange peer,
                                                      std::uint8_t minimum) const {
  const VersionRange own = config_.versions;
  if (own.high < minimum) {
    return std::nullopt;
  }
  const std::uint8_t version = std::min(peer.high, own.high);
  if (version < std::max({peer.low, own.low, minimum})) {
    return std::nullopt;
  }
  return version;
}

// On an encoding failure the session closes in place of the record. Callers check the result
// before adding further actions.
bool Session::send(const Message& message, SessionActions& out) {
  Result<Bytes, WireError> record = encode_record(message);
  if (!record.ok()) {
    // Closing in place of the record keeps a refusal from ending without its answer unnoticed.
    const std::string_view name = record_type_name(record_type_code(message));
    finish(LinkEnd{LinkEnd::EncodeFailed{std::string(name), record.error()}}, out);
    return false;
  }
  out.push_back({SessionAction::Send{std::move(record).value()}});
  return true;
}

// If the Goodbye cannot be encoded, send has already closed with EncodeFailed, and `end` is
// dropped.
void Session::close_with_goodbye(GoodbyeReason reason, LinkEnd end, SessionActions& out) {
  if (state() == State::Closed) {
    return;
  }
  if (send(Goodbye{reason}, out)) {
    finish(std::move(end), out);
  }
}

void Session::protocol_error(std::string text, SessionActions& out) {
  close_with_goodbye(GoodbyeReason::ProtocolError, LinkEnd{LinkEnd::ProtocolError{std::move(text)}},
                     out);
}

// A refusing HelloAck carries version 0 and payload 0. The end reason records the same range that
// was sent.
void Session::refuse_hello(HelloResult result, VersionRange range, SessionActions& out) {
  if (send(HelloAck{result, 0, range, 0}, out)) {
    finish(LinkEnd{LinkEnd::Refused{result, range}}, out);
  }
}

void Session::refuse_pairing(const PairOutcome& outcome, SessionActions& out) {
  if (send(PairResult{outcome}, out)) {
    finish(LinkEnd{LinkEnd::PairingRefused{outcome}}, out);
  }
}

void Session::refuse_allow(const AllowOutcome& outcome, SessionActions& out) {
  if (send(AllowResult{outcome}, out)) {
    finish(LinkEnd{LinkEnd::AllowRefused{outcome}}, out);
  }
}

// Sets Closed before reporting it, so state() and end() already agree with the Closed action. The
// end is copied into the state and moved into the action.
void Session::finish(LinkEnd end, SessionActions& out) {
  state_ = Closed{end};
  out.push_back({SessionAction::Closed{std::move(end)}});
}

std::string debug_text(Session::State state) {
  switch (state) {
    case State::AwaitingHello:
      return "AwaitingHello";
    case State::PairRequested:
      return "PairRequested";
    case State::PairChallenged:
      return "PairChallenged";
    case State::PairVerifying:
      return "PairVerifying";
    case State::AllowRequested:
      return "AllowRequested";
    case State::AllowChallenged:
      return "AllowChallenged";
    case State::AllowPrompting:
      return "AllowPrompting";
    case State::Negotiated:
      return "Negotiated";
    case State::Established:
      return "Established";
    case State::Closed:
      return "Closed";
  }
  // Reached only by a value outside the enumerators.
  return "Closed";
}

}  // namespace tamrin
