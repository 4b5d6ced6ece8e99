// Properties of the control record codec:
// - a record the decoder accepts re-encodes to exactly the same bytes and decodes again to the
//   same message;
// - a message built from arbitrary field values either is refused by the encoder, or its record
//   decodes back to an equal message (the encoder never writes what the decoder refuses).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/wire/record.hpp"

namespace tamrin {
namespace {

// Hands out input bytes as field values; zeros once the input runs out.
class FieldSource {
 public:
  FieldSource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  // The position advances only while input remains, so every read past the end returns zero and
  // consumes nothing.
  std::uint8_t u8() { return position_ < size_ ? data_[position_++] : 0; }
  // Combines two u8 reads, one of them shifted into the high byte.
  std::uint16_t u16() { return static_cast<std::uint16_t>(u8() | (u8() << 8)); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(u16()) | (std::uint32_t{u16()} << 16); }
  std::uint64_t u64() { return static_cast<std::uint64_t>(u32()) | (std::uint64_t{u32()} << 32); }
  // Braced initialisation evaluates left to right, so the first byte read becomes the first bound.
  VersionRange versions() { return VersionRange{u8(), u8()}; }
  Bytes32 bytes32() {
    Bytes32 value{};
    for (auto& byte : value) {
      byte = u8();
    }
    return value;
  }
  Bytes bytes(std::size_t n) {
    Bytes value(n);
    for (auto& byte : value) {
      byte = u8();
    }
    return value;
  }
  std::string text(std::size_t n) {
    std::string value(n, '\0');
    for (auto& c : value) {
      c = static_cast<char>(u8());
    }
    return value;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t position_ = 0;
};

PairOutcome pair_outcome(FieldSource& in) {
  // The detail byte is read before the selector even for outcomes that ignore it, so every outcome
  // consumes the same two leading bytes.
  const std::uint8_t detail = in.u8();
  // Every byte maps to one of seven outcomes: a selector of 13 gives 13 % 7 = 6, which falls to
  // storage_failed.
  switch (in.u8() % 7) {
    case 0:
      return PairOutcome::accepted(in.bytes32());
    case 1:
      return PairOutcome::wrong_code(detail);
    case 2:
      return PairOutcome::no_offer();
    case 3:
      return PairOutcome::locked_out(detail);
    case 4:
      return PairOutcome::book_full();
    case 5:
      return PairOutcome::version_unsupported();
    default:
      return PairOutcome::storage_failed();
  }
}

AllowOutcome allow_outcome(FieldSource& in) {
  const std::uint8_t detail = in.u8();
  // Nine outcomes here: a selector of 17 gives 17 % 9 = 8, which falls to storage_failed.
  switch (in.u8() % 9) {
    case 0:
      return AllowOutcome::accepted(in.bytes32());
    case 1:
      return AllowOutcome::declined();
    case 2:
      return AllowOutcome::busy();
    case 3:
      return AllowOutcome::not_listening();
    case 4:
      return AllowOutcome::cooling_down(detail);
    case 5:
      return AllowOutcome::expired();
    case 6:
      return AllowOutcome::book_full();
    case 7:
      return AllowOutcome::version_unsupported();
    default:
      return AllowOutcome::storage_failed();
  }
}

Message message_from(FieldSource& in) {
  // The selector wraps over the variant's alternatives, and any index past 13 lands on
  // AllowResult.
  switch (in.u8() % std::variant_size_v<Message>) {
    case 0:
      return Hello{in.versions(), in.u16()};
    case 1: {
      HelloAck ack;
      // Any byte becomes an enum value, including ones the enum may not name, so the encoder sees
      // values it must either refuse or round-trip.
      ack.result = static_cast<HelloResult>(in.u8());
      ack.chosen_version = in.u8();
      ack.versions = in.versions();
      ack.max_datagram_payload = in.u16();
      return ack;
    }
    case 2:
      return Ping{in.u32(), in.u64()};
    case 3:
      return Pong{in.u32(), in.u64()};
    case 4:
      return Goodbye{static_cast<GoodbyeReason>(in.u8())};
    case 5:
      // Payload lengths run from 0 to 299 bytes.
      return Command{in.bytes(in.u16() % 300)};
    case 6: {
      PairRequest request;
      request.versions = in.versions();
      request.method = static_cast<PairMethod>(in.u8());
      request.nonce = in.bytes32();
      return request;
    }
    case 7:
      return PairChallenge{in.u8(), in.bytes32()};
    case 8:
      return PairProof{in.bytes32()};
    case 9:
      return PairResult{pair_outcome(in)};
    case 10:
      return PenTransition{in.bytes(in.u8() % 64)};
    case 11: {
      AllowRequest request;
      request.versions = in.versions();
      request.commitment = in.bytes32();
      // The name is 0 to 79 arbitrary bytes, with no guarantee that they form valid text.
      request.name = in.text(in.u8() % 80);
      return request;
    }
    case 12:
      return AllowChallenge{in.u8(), in.bytes32()};
    case 13:
      return AllowReveal{in.bytes32()};
    default:
      return AllowResult{allow_outcome(in)};
  }
}

// Accepted input must re-encode to exactly the same bytes, so the decoder cannot accept two
// spellings of one message.
void check_decoded_record(ByteView input) {
  auto decoded = decode_record(input);
  if (!decoded)
    return;
  auto encoded = encode_record(*decoded);
  if (!encoded || *encoded != Bytes(input.begin(), input.end()))
    __builtin_trap();
  // The record's first byte must match the type code of the decoded alternative.
  if (record_type_code(*decoded) != input[0])
    __builtin_trap();
}

void check_built_message(const std::uint8_t* data, std::size_t size) {
  FieldSource source(data, size);
  const Message message = message_from(source);
  auto encoded = encode_record(message);
  // A refusal by the encoder is allowed, and only messages it accepts are checked further.
  if (!encoded)
    return;
  // Anything the encoder writes must fit in the size cap.
  if (encoded->size() > kMaxRecordSize)
    __builtin_trap();
  auto decoded = decode_record(*encoded);
  // The encoder must never write a record that the decoder refuses or reads back as a different
  // message.
  if (!decoded || !(*decoded == message))
    __builtin_trap();
}

}  // namespace
}  // namespace tamrin

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The same bytes serve twice: once as a raw record and once as a source of field values.
  tamrin::check_decoded_record(tamrin::ByteView(data, size));
  tamrin::check_built_message(data, size);
  return 0;
}
