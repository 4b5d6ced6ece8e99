/*
 * Runs the iPad's side of one link as a state machine. Each opening call encodes a record and
 * moves the state only if encoding succeeds. Control-stream bytes go through the assembler, and
 * each complete message is dispatched. Dispatch collects the records to send and the events to
 * report in one PadOutput. A record type is accepted only in certain states; anything else becomes
 * a fault, which queues a Goodbye ProtocolError, reports a Fault event and closes the session,
 * after which further bytes are ignored.
 */
#include "tools/tamrin-padsim/pad_session.hpp"

#include <fmt/format.h>

#include "core/crypto/hash.hpp"
#include "core/overloaded.hpp"
#include "core/pairing/allow_transcript.hpp"
#include "core/wire/record.hpp"

namespace tamrin::padsim {
namespace {

// One second, counted in the nanoseconds the driver passes as `now`.
constexpr std::uint64_t kPingInterval = 1'000'000'000;

// Built in place: GCC 12 warns about moving a freshly braced variant into the vector.
template <class E>
void emit(PadOutput& out, E event) {
  out.events.emplace_back().value.template emplace<E>(std::move(event));
}

}  // namespace

Result<Bytes, WireError> PadSession::request_pairing(PairMethod method, PairingKeys keys,
                                                     const Bytes32& nonce) {
  // The method, keys, nonce and state are stored only once the record has encoded. On an error the
  // caller gets the error and the session is unchanged.
  auto record = encode_record(PairRequest{config_.versions, method, nonce});
  if (record) {
    method_ = method;
    keys_ = std::move(keys);
    own_nonce_ = nonce;
    state_ = State::PairRequested;
  }
  return record;
}

Result<Bytes, WireError> PadSession::request_allow(const Bytes32& nonce) {
  // The request carries only a commitment to the nonce. The nonce itself goes out later, in
  // AllowReveal, after the connector's challenge.
  const Bytes32 commitment = allow_commitment(
      config_.own_fingerprint, config_.connector_fingerprint, config_.channel_binding, nonce);
  auto record = encode_record(AllowRequest{config_.versions, commitment, config_.name});
  if (record) {
    own_nonce_ = nonce;
    state_ = State::AllowRequested;
  }
  return record;
}

Result<Bytes, WireError> PadSession::hello() {
  auto record = encode_record(Hello{config_.versions, config_.max_datagram_payload});
  if (record)
    state_ = State::HelloSent;
  return record;
}

Result<Bytes, WireError> PadSession::command(ByteView frame) const {
  return encode_record(Command{Bytes(frame.begin(), frame.end())});
}

Result<Bytes, WireError> PadSession::pen_transition(ByteView datagram) const {
  return encode_record(PenTransition{Bytes(datagram.begin(), datagram.end())});
}

Bytes PadSession::goodbye(GoodbyeReason reason) {
  // Closed is set before the record is returned, so any control bytes that arrive afterwards are
  // dropped.
  state_ = State::Closed;
  return encode_record(Goodbye{reason}).value();
}

PadOutput PadSession::control_bytes(ByteView bytes, std::uint64_t now) {
  PadOutput out;
  if (state_ == State::Closed)
    return out;
  AssembledRecords assembled = assembler_.push(bytes);
  for (const Message& message : assembled.messages) {
    dispatch(message, now, out);
    // Dispatching stops at the first message that closes the session, so messages after a Goodbye
    // or a fault in the same chunk are never handled.
    if (state_ == State::Closed)
      return out;
  }
  // An assembly error becomes a fault only after every complete message before it has been
  // dispatched.
  if (assembled.error)
    fault("control stream: " + display_text(*assembled.error), out);
  return out;
}

PadOutput PadSession::poll(std::uint64_t now) {
  PadOutput out;
  // Pings go out only while the allow code is shown. The first one goes a second after the reveal
  // and then one each second, numbered from 1. For example, a reveal at t gives Pings at t+1 s and
  // t+2 s.
  if (state_ == State::AllowRevealed && now >= next_ping_time_) {
    send(Ping{next_ping_number_++, now}, out);
    next_ping_time_ = now + kPingInterval;
  }
  return out;
}

void PadSession::send(const Message& message, PadOutput& out) {
  out.records.push_back(encode_record(message).value());
}

void PadSession::fault(std::string text, PadOutput& out) {
  // The Goodbye record is queued before the Fault event is reported.
  send(Goodbye{GoodbyeReason::ProtocolError}, out);
  emit(out, PadEvent::Fault{std::move(text)});
  state_ = State::Closed;
}

void PadSession::dispatch(const Message& message, std::uint64_t now, PadOutput& out) {
  // The fault text names the record type and the state that record arrived in.
  auto unexpected = [&] {
    const std::uint8_t code = record_type_code(message);
    fault(fmt::format("unexpected {} record in {}", record_type_name(code), debug_text(state_)),
          out);
  };
  std::visit(Overloaded{
                 [&](const HelloAck& ack) {
                   if (state_ != State::HelloSent)
                     return unexpected();
                   emit(out, PadEvent::HelloAnswered{ack});
                   // The ack is reported whether it accepts or refuses. A refusal closes the
                   // session; an acceptance records the version and the datagram payload limit.
                   if (ack.result == HelloResult::Accepted) {
                     state_ = State::Established;
                     version_ = ack.chosen_version;
                     max_datagram_payload_ = ack.max_datagram_payload;
                   } else {
                     state_ = State::Closed;
                   }
                 },
                 [&](const Ping& ping) {
                   if (state_ != State::Established)
                     return unexpected();
                   // With answering off, a Ping is dropped silently: no record, no event and no
                   // fault.
                   if (!answer_pings_)
                     return;
                   send(Pong{ping.number, ping.send_time}, out);
                   emit(out, PadEvent::PingAnswered{ping});
                 },
                 [&](const Pong&) {
                   // Only the Pings of the allow prompt are the iPad's own.
                   if (state_ != State::AllowRevealed)
                     unexpected();
                 },
                 [&](const Goodbye& goodbye) {
                   // A Goodbye is accepted in every state.
                   emit(out, PadEvent::GoodbyeReceived{goodbye.reason});
                   state_ = State::Closed;
                 },
                 [&](const Command& command) {
                   if (state_ != State::Established)
                     return unexpected();
                   emit(out, PadEvent::CommandReceived{command.payload});
                 },
                 [&](const PairChallenge& challenge) {
                   if (state_ != State::PairRequested)
                     return unexpected();
                   const Bytes32& binding = config_.channel_binding;
                   // The transcript binds the version, the method, both fingerprints, both nonces
                   // and the channel binding. The proof signs it with the keys that were given
                   // with the request.
                   pairing_transcript_ = pairing_transcript(
                       {challenge.version, method_, config_.connector_fingerprint,
                        config_.own_fingerprint, own_nonce_, challenge.nonce, ByteView(binding)});
                   send(PairProof{pairing_proof(*keys_, *pairing_transcript_)}, out);
                   state_ = State::PairProved;
                 },
                 [&](const PairResult& result) {
                   // A refusal may come before the challenge (no offer, locked out, no common
                   // version).
                   if (state_ != State::PairRequested && state_ != State::PairProved)
                     return unexpected();
                   const bool accepted = result.outcome.is_accepted();
                   // Confirmed only when the result accepts after the iPad has sent its proof. An
                   // acceptance that arrives in PairRequested counts as unconfirmed. The keys are
                   // dropped in every case.
                   const bool confirmed = accepted && state_ == State::PairProved &&
                                          pairing_confirmation_holds(*keys_, *pairing_transcript_,
                                                                     result.outcome.confirmation());
                   emit(out, PadEvent::PairAnswered{result.outcome, confirmed});
                   keys_.reset();
                   // A successful ceremony returns the session to Idle, so hello() can follow it.
                   state_ = accepted ? State::Idle : State::Closed;
                 },
                 [&](const AllowChallenge& challenge) {
                   if (state_ != State::AllowRequested)
                     return unexpected();
                   // The nonce is revealed in the same output that reports the code. The allow
                   // transcript also covers the iPad's name.
                   send(AllowReveal{own_nonce_}, out);
                   allow_transcript_ = allow_transcript(
                       challenge.version, config_.connector_fingerprint, config_.own_fingerprint,
                       own_nonce_, challenge.nonce, config_.channel_binding, config_.name);
                   emit(out, PadEvent::AllowCodeShown{derive_allow_code(allow_transcript_)});
                   state_ = State::AllowRevealed;
                   // Starts the Ping clock that poll() follows while the user compares the code.
                   next_ping_time_ = now + kPingInterval;
                 },
                 [&](const AllowResult& result) {
                   if (state_ != State::AllowRequested && state_ != State::AllowRevealed)
                     return unexpected();
                   const bool accepted = result.outcome.is_accepted();
                   // The expected confirmation is compared in constant time, and only after the
                   // nonce has been revealed.
                   const bool confirmed =
                       accepted && state_ == State::AllowRevealed &&
                       constant_time_equal(
                           allow_confirmation(config_.channel_binding, allow_transcript_),
                           result.outcome.confirmation());
                   emit(out, PadEvent::AllowAnswered{result.outcome, confirmed});
                   state_ = accepted ? State::Idle : State::Closed;
                 },
                 [&](const auto&) { unexpected(); },
             },
             message);
}

std::string debug_text(PadSession::State state) {
  switch (state) {
    case PadSession::State::Idle:
      return "Idle";
    case PadSession::State::PairRequested:
      return "PairRequested";
    case PadSession::State::PairProved:
      return "PairProved";
    case PadSession::State::AllowRequested:
      return "AllowRequested";
    case PadSession::State::AllowRevealed:
      return "AllowRevealed";
    case PadSession::State::HelloSent:
      return "HelloSent";
    case PadSession::State::Established:
      return "Established";
    case PadSession::State::Closed:
      return "Closed";
  }
  // Reached only for a value outside the named states.
  return "?";
}

}  // namespace tamrin::padsim
