#include "core/wire/record.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "core/wire/results.hpp"
#include "tests/core/wire/wire_printers.hpp"

namespace tamrin {
namespace {

// A record with the given header fields; `declared` defaults to the payload's real length.
Bytes record(std::uint8_t type, const Bytes& payload, std::uint8_t flags = 0, int declared = -1) {
  const auto length = static_cast<std::uint16_t>(declared < 0 ? payload.size() : declared);
  Bytes bytes = {type, flags, static_cast<std::uint8_t>(length & 0xff),
                 static_cast<std::uint8_t>(length >> 8)};
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return bytes;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes bytes;
  for (const Bytes& part : parts) {
    bytes.insert(bytes.end(), part.begin(), part.end());
  }
  return bytes;
}

Bytes repeat(std::uint8_t value, std::size_t n) {
  return Bytes(n, value);
}

Bytes text(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

Bytes32 filled(std::uint8_t first) {
  Bytes32 bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>(first + i);
  }
  return bytes;
}

Bytes of(const Bytes32& bytes) {
  return Bytes(bytes.begin(), bytes.end());
}

// AllowRequest payload: versions, a commitment, the length byte, then `name` and `extra` bytes.
Bytes allow_request_payload(std::uint8_t name_length, std::string_view name, std::size_t extra = 0,
                            VersionRange versions = {1, 7}) {
  return cat({{versions.low, versions.high},
              of(filled(0x40)),
              {name_length},
              text(name),
              repeat(0x21, extra)});
}

Bytes allow_request_payload(std::string_view name) {
  return allow_request_payload(static_cast<std::uint8_t>(name.size()), name);
}

struct RoundTrip {
  const char* what;
  Message message;
  Bytes bytes;
};

TEST(Record, EncodesEveryTypeToItsLayoutAndDecodesItBack) {
  const RoundTrip cases[] = {
      {"Hello", Hello{{1, 7}, 1200}, record(1, {1, 7, 0xb0, 0x04})},
      {"accepting HelloAck", HelloAck{HelloResult::Accepted, 3, {1, 7}, 56},
       record(2, {0, 3, 1, 7, 56, 0})},
      {"refusing HelloAck", HelloAck{HelloResult::ControllerBusy, 0, {1, 7}, 0},
       record(2, {2, 0, 1, 7, 0, 0})},
      {"Ping", Ping{0x01020304, 0x1112131415161718},
       record(3, {4, 3, 2, 1, 0x18, 0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11})},
      {"Pong", Pong{7, 9}, record(4, {7, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0})},
      {"Goodbye", Goodbye{GoodbyeReason::Shutdown}, record(5, {5})},
      {"Command of 1 byte", Command{{0x42}}, record(16, {0x42})},
      {"Command of 256 bytes", Command{repeat(0x99, 256)}, record(16, repeat(0x99, 256))},
      {"PairRequest", PairRequest{{2, 3}, PairMethod::Qr, filled(1)},
       record(6, cat({{2, 3, 2}, of(filled(1))}))},
      {"PairChallenge", PairChallenge{1, filled(2)}, record(7, cat({{1}, of(filled(2))}))},
      {"PairProof", PairProof{filled(3)}, record(8, of(filled(3)))},
      {"PairResult Accepted", PairResult{PairOutcome::accepted(filled(4))},
       record(9, cat({{0, 0}, of(filled(4))}))},
      {"PairResult WrongCode", PairResult{PairOutcome::wrong_code(3)},
       record(9, cat({{1, 3}, repeat(0, 32)}))},
      {"PairResult LockedOut", PairResult{PairOutcome::locked_out(255)},
       record(9, cat({{3, 255}, repeat(0, 32)}))},
      {"PairResult StorageFailed", PairResult{PairOutcome::storage_failed()},
       record(9, cat({{6, 0}, repeat(0, 32)}))},
      {"PenTransition", PenTransition{repeat(0x5a, 56)}, record(17, repeat(0x5a, 56))},
      {"AllowRequest", AllowRequest{{1, 7}, filled(0x40), "iPad"},
       record(10, allow_request_payload("iPad"))},
      {"AllowRequest with a 64-byte name", AllowRequest{{1, 7}, filled(0x40), std::string(64, 'n')},
       record(10, allow_request_payload(std::string(64, 'n')))},
      {"AllowChallenge", AllowChallenge{7, filled(5)}, record(11, cat({{7}, of(filled(5))}))},
      {"AllowReveal", AllowReveal{filled(6)}, record(12, of(filled(6)))},
      {"AllowResult Accepted", AllowResult{AllowOutcome::accepted(filled(7))},
       record(13, cat({{0, 0}, of(filled(7))}))},
      {"AllowResult CoolingDown", AllowResult{AllowOutcome::cooling_down(10)},
       record(13, cat({{4, 10}, repeat(0, 32)}))},
      {"AllowResult StorageFailed", AllowResult{AllowOutcome::storage_failed()},
       record(13, cat({{8, 0}, repeat(0, 32)}))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto encoded = encode_record(c.message);
    ASSERT_TRUE(encoded.ok()) << debug_text(encoded.error());
    EXPECT_EQ(*encoded, c.bytes);
    EXPECT_EQ(record_type_code(c.message), c.bytes[0]);
    auto decoded = decode_record(c.bytes);
    ASSERT_TRUE(decoded.ok()) << debug_text(decoded.error());
    EXPECT_TRUE(*decoded == c.message);
  }
}

struct DecodeFailure {
  const char* what;
  Bytes bytes;
  WireError error;
};

TEST(Record, DecoderRefusesWithTheFirstBrokenRule) {
  const Bytes zeros32 = repeat(0, 32);
  const DecodeFailure cases[] = {
      // Framing, in the order the checks run.
      {"empty input", {}, WireError::truncated()},
      {"three bytes", {3, 0, 12}, WireError::truncated()},
      {"type 0", record(0, {}), WireError::unknown_type(0)},
      {"type 14", record(14, {1}), WireError::unknown_type(14)},
      {"type 15", record(15, {1}), WireError::unknown_type(15)},
      {"type 18", record(18, {1}), WireError::unknown_type(18)},
      {"type 255", record(255, {1}), WireError::unknown_type(255)},
      {"unknown type before reserved bits", record(14, {1}, 0x80), WireError::unknown_type(14)},
      {"reserved bits", record(3, repeat(0, 12), 0x01), WireError::reserved_bits_set()},
      {"reserved bits before length", record(5, {}, 0x40), WireError::reserved_bits_set()},
      {"Goodbye declaring 0 bytes", record(5, {}), WireError::wrong_length(1, 0)},
      {"Ping declaring 13 bytes", record(3, repeat(0, 13)), WireError::wrong_length(12, 13)},
      {"Ping with a byte too many", record(3, repeat(0, 13), 0, 12),
       WireError::wrong_length(16, 17)},
      {"Ping with a byte too few", record(3, repeat(0, 11), 0, 12),
       WireError::wrong_length(16, 15)},
      {"AllowRequest declaring 35", record(10, repeat(0, 35)), WireError::wrong_length(36, 35)},
      {"AllowRequest declaring 100", record(10, {}, 0, 100), WireError::payload_too_large(100, 99)},
      {"Command declaring 0", record(16, {}), WireError::wrong_length(1, 0)},
      {"Command declaring 257", record(16, {}, 0, 257), WireError::payload_too_large(257, 256)},
      {"Command declaring 300", record(16, {}, 0, 300), WireError::payload_too_large(300, 256)},
      {"Command declaring 65535", record(16, {}, 0, 65535),
       WireError::payload_too_large(65535, 256)},
      // Field rules.
      {"Hello versions 0..3", record(1, {0, 3, 0, 4}), WireError::invalid_field("versions")},
      {"Hello versions 5..4", record(1, {5, 4, 0, 4}), WireError::invalid_field("versions")},
      {"HelloAck result 5", record(2, {5, 0, 1, 7, 0, 0}), WireError::invalid_field("result")},
      {"HelloAck result before versions", record(2, {5, 0, 0, 0, 0, 0}),
       WireError::invalid_field("result")},
      {"HelloAck versions before consistency", record(2, {0, 3, 4, 1, 0, 0}),
       WireError::invalid_field("versions")},
      {"HelloAck accepting with 55", record(2, {0, 3, 1, 7, 55, 0}),
       WireError::invalid_field("maxDatagramPayload")},
      {"HelloAck refusing with a version", record(2, {1, 3, 1, 7, 56, 0}),
       WireError::invalid_field("chosenVersion")},
      {"HelloAck version outside its range", record(2, {0, 8, 1, 7, 56, 0}),
       WireError::invalid_field("chosenVersion")},
      {"HelloAck chosenVersion checked before the payload", record(2, {4, 8, 1, 7, 0, 0}),
       WireError::invalid_field("chosenVersion")},
      {"HelloAck accepting without a version", record(2, {0, 0, 1, 7, 0, 0}),
       WireError::invalid_field("chosenVersion")},
      {"HelloAck refusing with 1200", record(2, {2, 0, 1, 7, 0xb0, 0x04}),
       WireError::invalid_field("maxDatagramPayload")},
      {"Goodbye 0", record(5, {0}), WireError::invalid_field("goodbye")},
      {"Goodbye 6", record(5, {6}), WireError::invalid_field("goodbye")},
      {"PairRequest method 0", record(6, cat({{1, 7, 0}, zeros32})),
       WireError::invalid_field("method")},
      {"PairRequest method 3", record(6, cat({{1, 7, 3}, zeros32})),
       WireError::invalid_field("method")},
      {"PairRequest versions before method", record(6, cat({{0, 0, 3}, zeros32})),
       WireError::invalid_field("versions")},
      {"PairChallenge version 0", record(7, cat({{0}, zeros32})),
       WireError::invalid_field("version")},
      {"AllowChallenge version 0", record(11, cat({{0}, zeros32})),
       WireError::invalid_field("version")},
      {"PairResult code 7", record(9, cat({{7, 0}, zeros32})),
       WireError::invalid_field("pair result")},
      {"PairResult NoOffer with a detail", record(9, cat({{2, 1}, zeros32})),
       WireError::invalid_field("pair detail")},
      {"PairResult Accepted with a detail", record(9, cat({{0, 1}, zeros32})),
       WireError::invalid_field("pair detail")},
      {"PairResult refusal with a confirmation", record(9, cat({{5, 0}, repeat(0, 31), {1}})),
       WireError::invalid_field("pair confirmation")},
      {"AllowResult code 9", record(13, cat({{9, 0}, zeros32})),
       WireError::invalid_field("allow result")},
      {"AllowResult Declined with a detail", record(13, cat({{1, 1}, zeros32})),
       WireError::invalid_field("allow detail")},
      {"AllowResult WrongCode's detail slot", record(13, cat({{3, 1}, zeros32})),
       WireError::invalid_field("allow detail")},
      {"AllowResult refusal with a confirmation", record(13, cat({{4, 9}, {1}, repeat(0, 31)})),
       WireError::invalid_field("allow confirmation")},
      {"AllowRequest versions", record(10, allow_request_payload(4, "iPad", 0, {0, 1})),
       WireError::invalid_field("versions")},
      {"AllowRequest name length 0", record(10, allow_request_payload(0, "", 1)),
       WireError::invalid_field("name")},
      {"AllowRequest name length 65", record(10, allow_request_payload(65, std::string(64, 'n'))),
       WireError::invalid_field("name")},
      {"AllowRequest name reaching past the payload", record(10, allow_request_payload(6, "abcde")),
       WireError::truncated()},
      {"AllowRequest bytes after the name", record(10, allow_request_payload(4, "abcde")),
       WireError::trailing_bytes(1)},
      {"AllowRequest name with a line feed", record(10, allow_request_payload(5, "ab\ncd")),
       WireError::invalid_field("label")},
      {"AllowRequest name of invalid UTF-8",
       record(10, allow_request_payload(5,
                                        "ab\xff"
                                        "cd")),
       WireError::invalid_field("label")},
      {"AllowRequest name with a zero-width space",
       record(10, allow_request_payload(5, "ab\u200b")), WireError::invalid_field("label")},
      {"AllowRequest label before trailing bytes", record(10, allow_request_payload(1, "\n", 3)),
       WireError::invalid_field("label")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto decoded = decode_record(c.bytes);
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error(), c.error) << debug_text(decoded.error());
  }
}

TEST(Record, DecodesTheEdgesOfEachFieldRule) {
  const Bytes zeros32 = repeat(0, 32);
  const RoundTrip cases[] = {
      {"HelloAck accepting with exactly 56", HelloAck{HelloResult::Accepted, 3, {1, 7}, 56},
       record(2, {0, 3, 1, 7, 56, 0})},
      {"HelloAck at the top of its range", HelloAck{HelloResult::Accepted, 7, {1, 7}, 1200},
       record(2, {0, 7, 1, 7, 0xb0, 0x04})},
      {"HelloAck PairingRequired", HelloAck{HelloResult::PairingRequired, 0, {1, 1}, 0},
       record(2, {4, 0, 1, 1, 0, 0})},
      {"Goodbye 1", Goodbye{GoodbyeReason::UserDisconnect}, record(5, {1})},
      {"PairRequest Code", PairRequest{{1, 1}, PairMethod::Code, {}},
       record(6, cat({{1, 1, 1}, zeros32}))},
      {"PairResult WrongCode with 0 attempts", PairResult{PairOutcome::wrong_code(0)},
       record(9, cat({{1, 0}, zeros32}))},
      {"PairResult Accepted with a zero confirmation", PairResult{PairOutcome::accepted({})},
       record(9, cat({{0, 0}, zeros32}))},
      {"AllowResult VersionUnsupported", AllowResult{AllowOutcome::version_unsupported()},
       record(13, cat({{7, 0}, zeros32}))},
      {"AllowRequest of 40 bytes with name length 5", AllowRequest{{1, 7}, filled(0x40), "abcde"},
       record(10, allow_request_payload("abcde"))},
      {"AllowRequest with a multi-byte name",
       AllowRequest{{1, 7}, filled(0x40), "Zo\u00eb's iPad \u2013 \u5c0f"},
       record(10, allow_request_payload("Zo\u00eb's iPad \u2013 \u5c0f"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto decoded = decode_record(c.bytes);
    ASSERT_TRUE(decoded.ok()) << debug_text(decoded.error());
    EXPECT_TRUE(*decoded == c.message);
    auto encoded = encode_record(c.message);
    ASSERT_TRUE(encoded.ok());
    EXPECT_EQ(*encoded, c.bytes);
  }
}

struct EncodeFailure {
  const char* what;
  Message message;
  WireError error;
};

TEST(Record, EncoderRefusesWhatTheDecoderWouldRefuse) {
  const EncodeFailure cases[] = {
      {"Hello versions 0..3", Hello{{0, 3}, 1200}, WireError::invalid_field("versions")},
      {"HelloAck result out of range", HelloAck{static_cast<HelloResult>(5), 0, {1, 7}, 0},
       WireError::invalid_field("result")},
      {"HelloAck versions 5..4", HelloAck{HelloResult::Accepted, 5, {5, 4}, 56},
       WireError::invalid_field("versions")},
      {"HelloAck accepting with 55", HelloAck{HelloResult::Accepted, 3, {1, 7}, 55},
       WireError::invalid_field("maxDatagramPayload")},
      {"HelloAck version outside its range", HelloAck{HelloResult::Accepted, 8, {1, 7}, 56},
       WireError::invalid_field("chosenVersion")},
      {"HelloAck refusing with a version", HelloAck{HelloResult::ControllerBusy, 3, {1, 7}, 56},
       WireError::invalid_field("chosenVersion")},
      {"HelloAck accepting without a version", HelloAck{HelloResult::Accepted, 0, {1, 7}, 0},
       WireError::invalid_field("chosenVersion")},
      {"HelloAck refusing with a payload size",
       HelloAck{HelloResult::VersionUnsupported, 0, {1, 7}, 1200},
       WireError::invalid_field("maxDatagramPayload")},
      {"Goodbye reason 0", Goodbye{static_cast<GoodbyeReason>(0)},
       WireError::invalid_field("goodbye")},
      {"Goodbye reason 6", Goodbye{static_cast<GoodbyeReason>(6)},
       WireError::invalid_field("goodbye")},
      {"empty Command", Command{}, WireError::payload_too_large(0, 256)},
      {"Command of 257 bytes", Command{repeat(1, 257)}, WireError::payload_too_large(257, 256)},
      {"PenTransition of 55 bytes", PenTransition{repeat(1, 55)}, WireError::wrong_length(56, 55)},
      {"PenTransition of 57 bytes", PenTransition{repeat(1, 57)}, WireError::wrong_length(56, 57)},
      {"PairRequest versions", PairRequest{{3, 2}, PairMethod::Code, {}},
       WireError::invalid_field("versions")},
      {"PairRequest method 3", PairRequest{{1, 7}, static_cast<PairMethod>(3), {}},
       WireError::invalid_field("method")},
      {"PairChallenge version 0", PairChallenge{0, {}}, WireError::invalid_field("version")},
      {"AllowChallenge version 0", AllowChallenge{0, {}}, WireError::invalid_field("version")},
      {"AllowRequest versions", AllowRequest{{0, 0}, {}, "iPad"},
       WireError::invalid_field("versions")},
      {"AllowRequest empty name", AllowRequest{{1, 7}, {}, ""}, WireError::invalid_field("name")},
      {"AllowRequest name of 65 bytes", AllowRequest{{1, 7}, {}, std::string(65, 'n')},
       WireError::invalid_field("name")},
      {"AllowRequest name with a line feed", AllowRequest{{1, 7}, {}, "a\nb"},
       WireError::invalid_field("name")},
      {"AllowRequest name of invalid UTF-8", AllowRequest{{1, 7}, {}, "a\xc3"},
       WireError::invalid_field("name")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto encoded = encode_record(c.message);
    ASSERT_FALSE(encoded.ok());
    EXPECT_EQ(encoded.error(), c.error) << debug_text(encoded.error());
  }
}

TEST(Record, NamesTypesForLogLines) {
  const std::pair<std::uint8_t, std::string_view> cases[] = {
      {0, ""},
      {1, "Hello"},
      {2, "HelloAck"},
      {3, "Ping"},
      {4, "Pong"},
      {5, "Goodbye"},
      {6, "PairRequest"},
      {7, "PairChallenge"},
      {8, "PairProof"},
      {9, "PairResult"},
      {10, "AllowRequest"},
      {11, "AllowChallenge"},
      {12, "AllowReveal"},
      {13, "AllowResult"},
      {14, ""},
      {15, ""},
      {16, "Command"},
      {17, "PenTransition"},
      {18, ""},
      {255, ""},
  };
  for (const auto& [code, name] : cases) {
    EXPECT_EQ(record_type_name(code), name) << int{code};
  }
}

TEST(Record, HeaderCheckAloneGivesTheDeclaredLength) {
  auto length = check_record_header(record(10, {}, 0, 99));
  ASSERT_TRUE(length.ok());
  EXPECT_EQ(*length, 99u);
  EXPECT_EQ(check_record_header(Bytes{16, 0, 0x2c, 0x01}).error(),
            WireError::payload_too_large(300, 256));
}

TEST(Outcomes, DebugForms) {
  EXPECT_EQ(debug_text(PairOutcome::wrong_code(3)), "WrongCode { attempts_left: 3 }");
  EXPECT_EQ(debug_text(PairOutcome::locked_out(2)), "LockedOut { seconds: 2 }");
  EXPECT_EQ(debug_text(PairOutcome::no_offer()), "NoOffer");
  EXPECT_EQ(debug_text(AllowOutcome::cooling_down(10)), "CoolingDown { seconds: 10 }");
  EXPECT_EQ(debug_text(AllowOutcome::not_listening()), "NotListening");
  EXPECT_EQ(debug_text(AllowOutcome::accepted(filled(0))),
            "Accepted { confirmation: "
            "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f }");
  EXPECT_EQ(debug_text(HelloResult::PairingRequired), "PairingRequired");
  EXPECT_EQ(debug_text(GoodbyeReason::UserDisconnect), "UserDisconnect");
  EXPECT_EQ(debug_text(PairMethod::Qr), "Qr");
  EXPECT_EQ(debug_text(VersionRange{1, 7}), "VersionRange { low: 1, high: 7 }");
}

TEST(Outcomes, DetailsBelongOnlyToTheirMember) {
  EXPECT_EQ(PairOutcome::wrong_code(3).seconds(), 0);
  EXPECT_EQ(PairOutcome::locked_out(3).attempts_left(), 0);
  EXPECT_NE(PairOutcome::wrong_code(3), PairOutcome::locked_out(3));
  EXPECT_EQ(PairOutcome::no_offer().confirmation(), Bytes32{});
  EXPECT_EQ(AllowOutcome::cooling_down(4).code(), 4);
  EXPECT_TRUE(AllowOutcome::accepted({}).is_accepted());
}

}  // namespace
}  // namespace tamrin
