/*
 * Encodes and decodes the control records. Decoding runs check_record_header against kRules,
 * checks the total length, and dispatches on the type byte to a per-type decoder. Each decoder
 * reads through a FieldReader that keeps the first failure. finish then rejects a failed read or
 * trailing bytes and hands the message to a sink: IntoResult for decode_record, or IntoList for
 * decode_record_into. Encoding visits the Message and writes through RecordWriter. Each encoder
 * checks the same field rules as its decoder, and hello_ack_inconsistency is shared by both, so an
 * encoded record always decodes.
 */
#include "core/wire/record.hpp"

#include "core/wire/wire_writer.hpp"

#include <array>
#include <cstring>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/wire/display_name.hpp"
#include "core/wire/wire_reader.hpp"

namespace tamrin {
namespace {

// The wire type codes. They index kRules directly, so codes 0, 14 and 15 are the unassigned slots.
enum Code : std::uint8_t {
  kHello = 1,
  kHelloAck = 2,
  kPing = 3,
  kPong = 4,
  kGoodbye = 5,
  kPairRequest = 6,
  kPairChallenge = 7,
  kPairProof = 8,
  kPairResult = 9,
  kAllowRequest = 10,
  kAllowChallenge = 11,
  kAllowReveal = 12,
  kAllowResult = 13,
  kCommand = 16,
  kPenTransition = 17,
};

// Payload length rule per type code: exact when min == max; max == 0 marks an unassigned code.
struct LengthRule {
  std::uint16_t min = 0;
  std::uint16_t max = 0;
  // Returned by record_type_name; unassigned slots keep an empty name.
  std::string_view name;
};

// One past the highest code, 17, so a type byte below this can index kRules without further
// checks.
constexpr std::size_t kCodeCount = 18;

// Slots not set here stay value-initialised with max 0, which check_record_header reads as
// unassigned. The lengths follow the field layouts: PairRequest 35 is 2 version bytes, 1 method
// byte and 32 nonce bytes. AllowRequest 36 to 99 is 2 version bytes, a 32-byte commitment, 1
// length byte and a 1-to-64-byte name.
constexpr std::array<LengthRule, kCodeCount> kRules = [] {
  std::array<LengthRule, kCodeCount> rules{};
  rules[kHello] = {4, 4, "Hello"};
  rules[kHelloAck] = {6, 6, "HelloAck"};
  rules[kPing] = {12, 12, "Ping"};
  rules[kPong] = {12, 12, "Pong"};
  rules[kGoodbye] = {1, 1, "Goodbye"};
  rules[kPairRequest] = {35, 35, "PairRequest"};
  rules[kPairChallenge] = {33, 33, "PairChallenge"};
  rules[kPairProof] = {32, 32, "PairProof"};
  rules[kPairResult] = {34, 34, "PairResult"};
  rules[kAllowRequest] = {36, 99, "AllowRequest"};
  rules[kAllowChallenge] = {33, 33, "AllowChallenge"};
  rules[kAllowReveal] = {32, 32, "AllowReveal"};
  rules[kAllowResult] = {34, 34, "AllowResult"};
  rules[kCommand] = {1, 256, "Command"};
  rules[kPenTransition] = {56, 56, "PenTransition"};
  return rules;
}();

// The smallest max_datagram_payload an accepting HelloAck may carry.
constexpr std::uint16_t kMinDatagramPayload = 56;
constexpr std::size_t kMaxLabelBytes = 64;
constexpr std::size_t kPenTransitionBytes = 56;

// Reads fields in order and remembers the first failure, so each decoder reads like the layout.
class FieldReader {
 public:
  explicit FieldReader(ByteView payload) : reader_(payload) {}

  bool failed() const { return failed_; }
  const WireError& error() const { return error_; }
  std::size_t remaining() const { return reader_.remaining(); }

  // After a failure, reads go on and return zero values, so decoders need no checks between
  // fields. The reported error stays the first one.
  std::uint8_t u8() { return take(reader_.read_u8()); }
  std::uint16_t u16() { return take(reader_.read_u16()); }
  std::uint32_t u32() { return take(reader_.read_u32()); }
  std::uint64_t u64() { return take(reader_.read_u64()); }

  // On a short read the view is empty and the value stays all zero.
  Bytes32 bytes32() {
    Bytes32 value{};
    ByteView view = take(reader_.read_view(value.size()));
    if (!view.empty())
      std::memcpy(value.data(), view.data(), value.size());
    return value;
  }

  ByteView view(std::size_t n) { return take(reader_.read_view(n)); }

  // Low then high. Each caller checks validity so that it can report its own field error.
  VersionRange versions() {
    VersionRange range;
    range.low = u8();
    range.high = u8();
    return range;
  }

  // Records a field rule's failure unless an earlier read already failed.
  void fail(WireError error) {
    if (!failed_) {
      failed_ = true;
      error_ = error;
    }
  }

 private:
  template <class T>
  T take(Result<T, WireError>&& result) {
    if (result.ok())
      return *result;
    fail(result.error());
    return T{};
  }

  WireReader reader_;
  bool failed_ = false;
  WireError error_;
};

bool all_zero(const Bytes32& bytes) {
  for (std::uint8_t byte : bytes) {
    if (byte != 0)
      return false;
  }
  return true;
}

// The HelloAck consistency rules, shared by encoder and decoder.
const char* hello_ack_inconsistency(const HelloAck& ack) {
  // A nonzero chosen_version means acceptance: it must be inside the offered range and come with
  // at least 56 payload bytes. A zero version means refusal: the result must not be Accepted and
  // the payload must be 0. Examples: Accepted with version 0 gives "chosenVersion"; version 2 with
  // range 1..3 and payload 40 gives "maxDatagramPayload". Null means consistent.
  if (ack.chosen_version != 0) {
    if (ack.result != HelloResult::Accepted || !ack.versions.contains(ack.chosen_version))
      return "chosenVersion";
    if (ack.max_datagram_payload < kMinDatagramPayload)
      return "maxDatagramPayload";
  } else {
    if (ack.result == HelloResult::Accepted)
      return "chosenVersion";
    if (ack.max_datagram_payload != 0)
      return "maxDatagramPayload";
  }
  return nullptr;
}

// ---- Decoding: each returns the message; a failure is left in the reader.

Hello decode_hello(FieldReader& in) {
  Hello hello;
  hello.versions = in.versions();
  if (!hello.versions.is_valid())
    in.fail(WireError::invalid_field("versions"));
  hello.max_datagram_payload = in.u16();
  return hello;
}

HelloAck decode_hello_ack(FieldReader& in) {
  HelloAck ack;
  const std::uint8_t result = in.u8();
  // Out-of-range codes are still cast so the struct is filled, but the recorded failure makes
  // finish drop it.
  if (result > static_cast<std::uint8_t>(HelloResult::PairingRequired))
    in.fail(WireError::invalid_field("result"));
  ack.result = static_cast<HelloResult>(result);
  ack.chosen_version = in.u8();
  ack.versions = in.versions();
  if (!ack.versions.is_valid())
    in.fail(WireError::invalid_field("versions"));
  ack.max_datagram_payload = in.u16();
  // This runs even after an earlier failure; fail keeps the earlier error, so the error reported
  // is the first in field order.
  if (const char* field = hello_ack_inconsistency(ack))
    in.fail(WireError::invalid_field(field));
  return ack;
}

template <class PingOrPong>
PingOrPong decode_ping(FieldReader& in) {
  PingOrPong ping;
  ping.number = in.u32();
  ping.send_time = in.u64();
  return ping;
}

Goodbye decode_goodbye(FieldReader& in) {
  const std::uint8_t reason = in.u8();
  // Only reasons from UserDisconnect to Shutdown, inclusive, are accepted.
  if (reason < static_cast<std::uint8_t>(GoodbyeReason::UserDisconnect) ||
      reason > static_cast<std::uint8_t>(GoodbyeReason::Shutdown))
    in.fail(WireError::invalid_field("goodbye"));
  return Goodbye{static_cast<GoodbyeReason>(reason)};
}

PairRequest decode_pair_request(FieldReader& in) {
  PairRequest request;
  request.versions = in.versions();
  if (!request.versions.is_valid())
    in.fail(WireError::invalid_field("versions"));
  const std::uint8_t method = in.u8();
  // Any method byte other than Code or Qr is refused.
  if (method != static_cast<std::uint8_t>(PairMethod::Code) &&
      method != static_cast<std::uint8_t>(PairMethod::Qr))
    in.fail(WireError::invalid_field("method"));
  request.method = static_cast<PairMethod>(method);
  request.nonce = in.bytes32();
  return request;
}

template <class Challenge>
Challenge decode_challenge(FieldReader& in) {
  Challenge challenge;
  challenge.version = in.u8();
  // Version 0 is refused, because a challenge always names a negotiated version.
  if (challenge.version == 0)
    in.fail(WireError::invalid_field("version"));
  challenge.nonce = in.bytes32();
  return challenge;
}

// The names a verdict record reports its broken fields under.
struct VerdictFields {
  // Lets PairResult and AllowResult report the same checks under their own field names.
  const char* result;
  const char* detail;
  const char* confirmation;
};

// Result code, detail byte and confirmation, as PairResult and AllowResult lay them out.
struct Verdict {
  std::uint8_t code = 0;
  std::uint8_t detail = 0;
  Bytes32 confirmation{};
};

// Enforces three rules in order. The code is at most last_code; a nonzero detail only comes with
// codes that carries_detail accepts; and a nonzero confirmation only comes with code 0.
Verdict decode_verdict(FieldReader& in, std::uint8_t last_code,
                       bool (*carries_detail)(std::uint8_t), const VerdictFields& fields) {
  Verdict verdict;
  verdict.code = in.u8();
  if (verdict.code > last_code)
    in.fail(WireError::invalid_field(fields.result));
  verdict.detail = in.u8();
  if (verdict.detail != 0 && !carries_detail(verdict.code))
    in.fail(WireError::invalid_field(fields.detail));
  verdict.confirmation = in.bytes32();
  if (verdict.code != 0 && !all_zero(verdict.confirmation))
    in.fail(WireError::invalid_field(fields.confirmation));
  return verdict;
}

bool pair_code_carries_detail(std::uint8_t code) {
  return code == static_cast<std::uint8_t>(PairOutcome::Kind::WrongCode) ||
         code == static_cast<std::uint8_t>(PairOutcome::Kind::LockedOut);
}

bool allow_code_carries_detail(std::uint8_t code) {
  return code == static_cast<std::uint8_t>(AllowOutcome::Kind::CoolingDown);
}

// Runs only on a verdict that passed decode_verdict, so the code names a Kind. StorageFailed
// leaves the switch to the shared return, so every path returns. For LockedOut the detail byte is
// what encode(PairResult) writes from seconds().
PairOutcome pair_outcome_of(const Verdict& v) {
  using Kind = PairOutcome::Kind;
  switch (static_cast<Kind>(v.code)) {
    case Kind::Accepted:
      return PairOutcome::accepted(v.confirmation);
    case Kind::WrongCode:
      return PairOutcome::wrong_code(v.detail);
    case Kind::NoOffer:
      return PairOutcome::no_offer();
    case Kind::LockedOut:
      return PairOutcome::locked_out(v.detail);
    case Kind::BookFull:
      return PairOutcome::book_full();
    case Kind::VersionUnsupported:
      return PairOutcome::version_unsupported();
    case Kind::StorageFailed:
      break;
  }
  return PairOutcome::storage_failed();
}

AllowOutcome allow_outcome_of(const Verdict& v) {
  using Kind = AllowOutcome::Kind;
  switch (static_cast<Kind>(v.code)) {
    case Kind::Accepted:
      return AllowOutcome::accepted(v.confirmation);
    case Kind::Declined:
      return AllowOutcome::declined();
    case Kind::Busy:
      return AllowOutcome::busy();
    case Kind::NotListening:
      return AllowOutcome::not_listening();
    case Kind::CoolingDown:
      return AllowOutcome::cooling_down(v.detail);
    case Kind::Expired:
      return AllowOutcome::expired();
    case Kind::BookFull:
      return AllowOutcome::book_full();
    case Kind::VersionUnsupported:
      return AllowOutcome::version_unsupported();
    case Kind::StorageFailed:
      break;
  }
  return AllowOutcome::storage_failed();
}

PairResult decode_pair_result(FieldReader& in) {
  const Verdict verdict =
      decode_verdict(in, static_cast<std::uint8_t>(PairOutcome::Kind::StorageFailed),
                     pair_code_carries_detail, {"pair result", "pair detail", "pair confirmation"});
  // The outcome needs some value. This placeholder is never delivered, because finish sees the
  // failure first.
  if (in.failed())
    return PairResult{PairOutcome::no_offer()};
  return PairResult{pair_outcome_of(verdict)};
}

AllowResult decode_allow_result(FieldReader& in) {
  const Verdict verdict = decode_verdict(
      in, static_cast<std::uint8_t>(AllowOutcome::Kind::StorageFailed), allow_code_carries_detail,
      {"allow result", "allow detail", "allow confirmation"});
  // As above: a placeholder that finish discards.
  if (in.failed())
    return AllowResult{AllowOutcome::declined()};
  return AllowResult{allow_outcome_of(verdict)};
}

AllowRequest decode_allow_request(FieldReader& in) {
  AllowRequest request;
  request.versions = in.versions();
  if (!request.versions.is_valid())
    in.fail(WireError::invalid_field("versions"));
  request.commitment = in.bytes32();
  const std::uint8_t length = in.u8();
  // The length byte is checked before any name bytes are read. An early return keeps a bad length
  // from being used as a read size.
  if (length == 0 || length > kMaxLabelBytes)
    in.fail(WireError::invalid_field("name"));
  // For example, a 40-byte payload with length byte 4 leaves 1 byte unread, and finish reports it
  // as trailing. A length byte past the payload end fails the view as a short read.
  if (in.failed())
    return request;
  const ByteView name = in.view(length);
  if (in.failed())
    return request;
  // The same display-name rule the encoder applies. "label" separates a text failure from a length
  // failure under "name".
  const std::string_view text(reinterpret_cast<const char*>(name.data()), name.size());
  if (!is_valid_label(text)) {
    in.fail(WireError::invalid_field("label"));
    return request;
  }
  request.name.assign(text);
  return request;
}

// Takes whatever payload is left. The header rule already bounds it: 1 to 256 bytes for Command,
// exactly 56 for PenTransition.
Bytes rest_of(FieldReader& in) {
  const ByteView bytes = in.view(in.remaining());
  return Bytes(bytes.begin(), bytes.end());
}

// Where a decoded message goes: into a Result for decode_record, or straight into the stream
// reader's list, so that a message is built once in its final place.
struct IntoResult {
  using Out = Result<Message, WireError>;
  // Builds the Message straight from the decoded alternative.
  Out fail(WireError error) { return Err{error}; }
  template <class M>
  Out deliver(M&& message) {
    return Message(std::in_place_type<std::decay_t<M>>, std::forward<M>(message));
  }
};

// nullopt means the message was appended; on failure nothing is appended.
struct IntoList {
  using Out = std::optional<WireError>;
  std::vector<Message>& messages;
  Out fail(WireError error) { return error; }
  template <class M>
  Out deliver(M&& message) {
    messages.emplace_back(std::in_place_type<std::decay_t<M>>, std::forward<M>(message));
    return std::nullopt;
  }
};

// A field failure wins over leftover bytes. Fixed-size types are read exactly and Command and
// PenTransition take the rest, so trailing bytes can only come from AllowRequest.
template <class Sink, class M>
typename Sink::Out finish(Sink& sink, FieldReader& in, M&& message) {
  if (in.failed())
    return sink.fail(in.error());
  if (in.remaining() != 0)
    return sink.fail(WireError::trailing_bytes(in.remaining()));
  return sink.deliver(std::forward<M>(message));
}

// ---- Encoding.

class RecordWriter {
 public:
  // Header: type, a zero flags byte, then the payload length in the byte order check_record_header
  // reads. The buffer is reserved to the exact record size. Callers pass at most 256, so the cast
  // to 16 bits does not lose bits.
  RecordWriter(std::uint8_t type, std::size_t payload_length) {
    bytes_.reserve(kRecordHeaderSize + payload_length);
    u8(type);
    u8(0);
    u16(static_cast<std::uint16_t>(payload_length));
  }

  void u8(std::uint8_t value) { bytes_.push_back(value); }
  void u16(std::uint16_t value) { put_u16(bytes_, value); }
  void u32(std::uint32_t value) { put_u32(bytes_, value); }
  void u64(std::uint64_t value) { put_u64(bytes_, value); }
  void versions(const VersionRange& range) {
    u8(range.low);
    u8(range.high);
  }
  void bytes(const std::uint8_t* data, std::size_t n) {
    bytes_.insert(bytes_.end(), data, data + n);
  }
  void bytes(const Bytes32& value) { bytes(value.data(), value.size()); }

  // Rvalue-only, so the buffer is moved out and the writer is not used again.
  Bytes finish() && { return std::move(bytes_); }

 private:
  Bytes bytes_;
};

using Encoded = Result<Bytes, WireError>;

Encoded invalid(std::string_view field) {
  return Err{WireError::invalid_field(field)};
}

Encoded encode(const Hello& hello) {
  if (!hello.versions.is_valid())
    return invalid("versions");
  RecordWriter out(kHello, 4);
  out.versions(hello.versions);
  out.u16(hello.max_datagram_payload);
  return std::move(out).finish();
}

// The checks run in the decoder's order: result, versions, consistency.
Encoded encode(const HelloAck& ack) {
  if (static_cast<std::uint8_t>(ack.result) >
      static_cast<std::uint8_t>(HelloResult::PairingRequired))
    return invalid("result");
  if (!ack.versions.is_valid())
    return invalid("versions");
  if (const char* field = hello_ack_inconsistency(ack))
    return invalid(field);
  RecordWriter out(kHelloAck, 6);
  out.u8(static_cast<std::uint8_t>(ack.result));
  out.u8(ack.chosen_version);
  out.versions(ack.versions);
  out.u16(ack.max_datagram_payload);
  return std::move(out).finish();
}

template <class PingOrPong>
Encoded encode_ping(std::uint8_t type, const PingOrPong& ping) {
  RecordWriter out(type, 12);
  out.u32(ping.number);
  out.u64(ping.send_time);
  return std::move(out).finish();
}

Encoded encode(const Ping& ping) {
  return encode_ping(kPing, ping);
}
Encoded encode(const Pong& pong) {
  return encode_ping(kPong, pong);
}

Encoded encode(const Goodbye& goodbye) {
  const auto reason = static_cast<std::uint8_t>(goodbye.reason);
  if (reason < static_cast<std::uint8_t>(GoodbyeReason::UserDisconnect) ||
      reason > static_cast<std::uint8_t>(GoodbyeReason::Shutdown))
    return invalid("goodbye");
  RecordWriter out(kGoodbye, 1);
  out.u8(reason);
  return std::move(out).finish();
}

Encoded encode(const Command& command) {
  const std::size_t size = command.payload.size();
  // One test covers both ends of the 1-to-256 payload range.
  if (size == 0 || size > kMaxRecordPayload)
    return Err{WireError::payload_too_large(size, kMaxRecordPayload)};
  RecordWriter out(kCommand, size);
  out.bytes(command.payload.data(), size);
  return std::move(out).finish();
}

Encoded encode(const PairRequest& request) {
  if (!request.versions.is_valid())
    return invalid("versions");
  if (request.method != PairMethod::Code && request.method != PairMethod::Qr)
    return invalid("method");
  RecordWriter out(kPairRequest, 35);
  out.versions(request.versions);
  out.u8(static_cast<std::uint8_t>(request.method));
  out.bytes(request.nonce);
  return std::move(out).finish();
}

template <class Challenge>
Encoded encode_challenge(std::uint8_t type, const Challenge& challenge) {
  if (challenge.version == 0)
    return invalid("version");
  RecordWriter out(type, 33);
  out.u8(challenge.version);
  out.bytes(challenge.nonce);
  return std::move(out).finish();
}

Encoded encode(const PairChallenge& challenge) {
  return encode_challenge(kPairChallenge, challenge);
}
Encoded encode(const AllowChallenge& challenge) {
  return encode_challenge(kAllowChallenge, challenge);
}

Encoded encode_bytes32(std::uint8_t type, const Bytes32& value) {
  RecordWriter out(type, 32);
  out.bytes(value);
  return std::move(out).finish();
}

Encoded encode(const PairProof& proof) {
  return encode_bytes32(kPairProof, proof.proof);
}
Encoded encode(const AllowReveal& reveal) {
  return encode_bytes32(kAllowReveal, reveal.nonce);
}

// Outcomes can only be built through their named constructors, so code, detail and confirmation
// already agree; refusals carry an all-zero confirmation.
template <class Outcome>
Encoded encode_verdict(std::uint8_t type, const Outcome& outcome, std::uint8_t detail) {
  // Always 34 bytes: code, detail, 32-byte confirmation.
  RecordWriter out(type, 34);
  out.u8(outcome.code());
  out.u8(detail);
  out.bytes(outcome.confirmation());
  return std::move(out).finish();
}

Encoded encode(const PairResult& result) {
  const PairOutcome& outcome = result.outcome;
  // Only WrongCode takes attempts_left; every other kind takes seconds(). The decoder refuses a
  // nonzero detail on any kind but WrongCode and LockedOut.
  const std::uint8_t detail =
      outcome.kind() == PairOutcome::Kind::WrongCode ? outcome.attempts_left() : outcome.seconds();
  return encode_verdict(kPairResult, outcome, detail);
}

Encoded encode(const AllowResult& result) {
  return encode_verdict(kAllowResult, result.outcome, result.outcome.seconds());
}

Encoded encode(const PenTransition& transition) {
  const std::size_t size = transition.datagram.size();
  // Exactly one 56-byte datagram; any other size is refused.
  if (size != kPenTransitionBytes)
    return Err{WireError::wrong_length(kPenTransitionBytes, size)};
  RecordWriter out(kPenTransition, size);
  out.bytes(transition.datagram.data(), size);
  return std::move(out).finish();
}

Encoded encode(const AllowRequest& request) {
  if (!request.versions.is_valid())
    return invalid("versions");
  // is_valid_label lets the empty name through, so emptiness is checked here. It also caps the
  // name at 64 bytes, so the length fits its byte and the payload stays within 36..99. Example:
  // "Ann" gives a 38-byte payload and a 42-byte record.
  if (request.name.empty() || !is_valid_label(request.name))
    return invalid("name");
  const std::size_t name_length = request.name.size();
  RecordWriter out(kAllowRequest, 35 + name_length);
  out.versions(request.versions);
  out.bytes(request.commitment);
  out.u8(static_cast<std::uint8_t>(name_length));
  out.bytes(reinterpret_cast<const std::uint8_t*>(request.name.data()), name_length);
  return std::move(out).finish();
}

template <class Sink>
typename Sink::Out decode_into(ByteView record, Sink& sink) {
  // The header checks come first. The total size must then equal the header plus the declared
  // length. For example, a 20-byte record whose Ping header declares 12 gets wrong_length(16, 20)
  // before any field is read.
  auto length = check_record_header(record);
  if (!length)
    return sink.fail(length.error());
  if (record.size() != *length + kRecordHeaderSize)
    return sink.fail(WireError::wrong_length(*length + kRecordHeaderSize, record.size()));

  FieldReader in(record.subspan(kRecordHeaderSize));
  switch (record[0]) {
    case kHello:
      return finish(sink, in, decode_hello(in));
    case kHelloAck:
      return finish(sink, in, decode_hello_ack(in));
    case kPing:
      return finish(sink, in, decode_ping<Ping>(in));
    case kPong:
      return finish(sink, in, decode_ping<Pong>(in));
    case kGoodbye:
      return finish(sink, in, decode_goodbye(in));
    case kPairRequest:
      return finish(sink, in, decode_pair_request(in));
    case kPairChallenge:
      return finish(sink, in, decode_challenge<PairChallenge>(in));
    case kPairProof:
      // Single-field records are built inline from one 32-byte read.
      return finish(sink, in, PairProof{in.bytes32()});
    case kPairResult:
      return finish(sink, in, decode_pair_result(in));
    case kAllowRequest:
      return finish(sink, in, decode_allow_request(in));
    case kAllowChallenge:
      return finish(sink, in, decode_challenge<AllowChallenge>(in));
    case kAllowReveal:
      return finish(sink, in, AllowReveal{in.bytes32()});
    case kAllowResult:
      return finish(sink, in, decode_allow_result(in));
    case kCommand:
      return finish(sink, in, Command{rest_of(in)});
    case kPenTransition:
      return finish(sink, in, PenTransition{rest_of(in)});
  }
  // check_record_header admits only the codes above.
  return sink.fail(WireError::unknown_type(record[0]));
}

// Indexed by Message::index(), so the order must follow the variant's alternatives, not the codes.
// Command sits sixth here although its code is 16. Reordering Message without changing this table
// makes record_type_code return the wrong codes.
constexpr std::array<std::uint8_t, std::variant_size_v<Message>> kCodeOfAlternative = {
    kHello,         kHelloAck,     kPing,           kPong,        kGoodbye,
    kCommand,       kPairRequest,  kPairChallenge,  kPairProof,   kPairResult,
    kPenTransition, kAllowRequest, kAllowChallenge, kAllowReveal, kAllowResult,
};

}  // namespace

// Reads only the first 4 bytes; anything after them is ignored.
Result<std::size_t, WireError> check_record_header(ByteView bytes) {
  if (bytes.size() < kRecordHeaderSize)
    return Err{WireError::truncated()};
  const std::uint8_t type = bytes[0];
  if (type >= kCodeCount || kRules[type].max == 0)
    return Err{WireError::unknown_type(type)};
  if (bytes[1] != 0)
    return Err{WireError::reserved_bits_set()};
  // Little-endian: bytes 0x38 0x00 declare 56.
  const std::size_t length =
      static_cast<std::size_t>(bytes[2]) | (static_cast<std::size_t>(bytes[3]) << 8);
  const LengthRule& rule = kRules[type];
  // For a fixed length any mismatch is wrong_length: a Ping declaring 13 gives wrong_length(12,
  // 13). For a range, too short is wrong_length and too long is payload_too_large: an AllowRequest
  // declaring 120 gives payload_too_large(120, 99).
  if (length < rule.min || (rule.min == rule.max && length != rule.min))
    return Err{WireError::wrong_length(rule.min, length)};
  if (length > rule.max)
    return Err{WireError::payload_too_large(length, rule.max)};
  return length;
}

Result<Message, WireError> decode_record(ByteView record) {
  IntoResult sink;
  return decode_into(record, sink);
}

std::optional<WireError> decode_record_into(ByteView record, std::vector<Message>& messages) {
  IntoList sink{messages};
  return decode_into(record, sink);
}

Result<Bytes, WireError> encode_record(const Message& message) {
  // Overload resolution on each alternative picks its encode.
  return std::visit([](const auto& m) { return encode(m); }, message);
}

std::uint8_t record_type_code(const Message& message) {
  return kCodeOfAlternative[message.index()];
}

std::string_view record_type_name(std::uint8_t code) {
  // Codes of 18 or more, and unassigned slots below 18, give an empty name.
  return code < kCodeCount ? kRules[code].name : std::string_view();
}

}  // namespace tamrin
