/*
 * Checks the exact bytes of the three authentication messages and how the decoder refuses bad
 * input. Every message starts with 'L', 'U', version 2 and a type byte: 1 for a hello, 2 for a
 * proof, 3 for a verdict. A hello then carries a 32-byte nonce, a 32-byte fingerprint, the 65-byte
 * agreement key and a length-prefixed name. A proof carries the 65-byte key and a length-prefixed
 * signature, and a verdict carries one byte. Round trips must give back an equal message, and
 * refusals are compared by their debug text, so error names and their fields are part of what is
 * tested.
 */
#include "core/usb/auth/auth_message.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/crypto/agreement.hpp"
#include "tests/support/p256_points.hpp"

namespace tamrin {
namespace {

// Copies a byte string into a point. The input must be no longer than the point; a shorter one
// leaves the remaining bytes zero, because the point is value-initialised.
P256Point point_of(const Bytes& bytes) {
  P256Point point{};
  std::copy(bytes.begin(), bytes.end(), point.begin());
  return point;
}

// A real key from the agreement generator, so it passes the decoder's curve check. It is made once
// and shared by every case.
const Bytes kAgreementKey = generate_agreement_key()->public_key;

AuthHello hello_named(std::string name) {
  AuthHello hello;
  // The fills 0x11 and 0x22 match the nonce and fingerprint bytes that the layout test expects.
  hello.nonce.fill(0x11);
  hello.fingerprint.bytes.fill(0x22);
  hello.agreement_key = point_of(kAgreementKey);
  hello.name = std::move(name);
  return hello;
}

// The signature is filler made of 0x30 bytes. The decoder accepts filler here, so only the
// signature's length matters to these tests.
AuthProof proof_signed(std::size_t signature_length) {
  return AuthProof{point_of(kAgreementKey), Bytes(signature_length, 0x30)};
}

Bytes cat(std::initializer_list<ByteView> parts) {
  Bytes out;
  for (ByteView part : parts)
    out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Each case must encode to exactly its bytes and decode back to an equal message.
TEST(AuthMessage, EncodesEachTypeToItsLayoutAndBack) {
  const Bytes nonce(32, 0x11);
  const Bytes fingerprint(32, 0x22);
  const struct {
    const char* what;
    AuthMessage message;
    Bytes bytes;
  } cases[] = {
      {"hello", hello_named("iPad"),
       cat({Bytes{'L', 'U', 2, 1}, nonce, fingerprint, kAgreementKey,
            Bytes{4, 'i', 'P', 'a', 'd'}})},
      {"hello without a name", hello_named(""),
       cat({Bytes{'L', 'U', 2, 1}, nonce, fingerprint, kAgreementKey, Bytes{0}})},
      {"proof", proof_signed(70),
       cat({Bytes{'L', 'U', 2, 2}, kAgreementKey, Bytes{70}, Bytes(70, 0x30)})},
      {"verdict 0", AuthVerdict{0}, {'L', 'U', 2, 3, 0}},
      {"verdict 1", AuthVerdict{1}, {'L', 'U', 2, 3, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(encode_auth_message(c.message), c.bytes);
    const auto decoded = decode_auth_message(c.bytes);
    ASSERT_TRUE(decoded.ok()) << debug_text(decoded.error());
    EXPECT_TRUE(*decoded == c.message);
  }
  // The longest name, 64 bytes, fills the limit exactly: 4 + 32 + 32 + 65 + 1 + 64 = 198.
  EXPECT_EQ(encode_auth_message(hello_named(std::string(64, 'n'))).size(), kAuthMessageLimit);
}

TEST(AuthMessage, RefusesEachBrokenRule) {
  const Bytes hello = encode_auth_message(hello_named("iPad"));
  const Bytes longest = encode_auth_message(hello_named(std::string(64, 'n')));
  const Bytes proof = encode_auth_message(proof_signed(8));
  // A hello whose name field is `name` under the length byte `length`.
  const auto hello_with = [&](std::uint8_t length, std::string_view name) {
    // The first 133 bytes are magic, nonce, fingerprint and key (4 + 32 + 32 + 65), so the name
    // length byte is the 134th byte, at offset 133.
    Bytes bytes(hello.begin(), hello.begin() + 133);
    bytes.push_back(length);
    bytes.insert(bytes.end(), name.begin(), name.end());
    return bytes;
  };
  const auto with_byte = [](Bytes bytes, std::size_t at, std::uint8_t value) {
    bytes[at] = value;
    return bytes;
  };
  const auto with_key = [&](const Bytes& key) {
    Bytes bytes = hello;
    // The agreement key starts at offset 68, right after the 4-byte header, the nonce and the
    // fingerprint.
    std::copy(key.begin(), key.end(), bytes.begin() + 68);
    return bytes;
  };
  // One byte past the 198-byte limit, which is refused as PayloadTooLarge rather than as trailing
  // bytes.
  Bytes too_long = longest;
  too_long.push_back('n');

  // The cases fix some of the decoder's order. The version is checked before the type: version 1
  // with type 3 reports UnsupportedVersion. The type is checked before the body: type 0 with no
  // body reports UnknownType, not Truncated. A name length of 65 is refused as a label although
  // only 3 name bytes follow. In a proof the key starts at offset 4 and the signature length is at
  // offset 69. Lengths 7 and 73 are refused while 8 and 70 decode. Offset 68 + 64 is the key's
  // last byte.
  const struct {
    const char* what;
    Bytes bytes;
    std::string error;
  } cases[] = {
      {"199 bytes", too_long, "PayloadTooLarge { size: 199, limit: 198 }"},
      {"empty", {}, "Truncated"},
      {"magic only", {'L', 'U'}, "Truncated"},
      {"no type", {'L', 'U', 2}, "Truncated"},
      {"wrong magic", {'L', 'V', 2, 3, 0}, "BadMagic"},
      {"version 1", {'L', 'U', 1, 3, 0}, "UnsupportedVersion(1)"},
      {"version 3", {'L', 'U', 3, 3, 0}, "UnsupportedVersion(3)"},
      {"type 0", {'L', 'U', 2, 0}, "UnknownType(0)"},
      {"type 4", {'L', 'U', 2, 4, 0}, "UnknownType(4)"},
      {"hello cut in the nonce", Bytes(hello.begin(), hello.begin() + 20), "Truncated"},
      {"hello cut before the name length", Bytes(hello.begin(), hello.begin() + 133), "Truncated"},
      {"hello cut in the name", Bytes(hello.begin(), hello.end() - 1), "Truncated"},
      {"hello key off the curve",
       with_byte(hello, 68 + 64, static_cast<std::uint8_t>(hello[68 + 64] ^ 1)),
       "InvalidField(\"agreement key\")"},
      {"hello key compressed", with_byte(hello, 68, 0x02), "InvalidField(\"agreement key\")"},
      {"hello key all zero", with_key(bad_points_from(kAgreementKey)[4].bytes),
       "InvalidField(\"agreement key\")"},
      {"name length 65", hello_with(65, "abc"), "InvalidField(\"label\")"},
      {"name with a control character", hello_with(3, "a\x01z"), "InvalidField(\"label\")"},
      {"name not UTF-8", hello_with(2, "\xC3("), "InvalidField(\"label\")"},
      {"hello with a trailing byte", cat({hello, Bytes{0}}), "TrailingBytes(1)"},
      {"proof key not uncompressed", with_byte(proof, 4, 0x03), "InvalidField(\"public key\")"},
      {"signature length 7", with_byte(proof, 69, 7), "InvalidField(\"signature\")"},
      {"signature length 73", with_byte(proof, 69, 73), "InvalidField(\"signature\")"},
      {"proof cut in the signature", Bytes(proof.begin(), proof.end() - 1), "Truncated"},
      {"proof with trailing bytes", cat({proof, Bytes{1, 2}}), "TrailingBytes(2)"},
      {"verdict 2", {'L', 'U', 2, 3, 2}, "InvalidField(\"verdict\")"},
      {"verdict missing", {'L', 'U', 2, 3}, "Truncated"},
      {"verdict with a trailing byte", {'L', 'U', 2, 3, 0, 0}, "TrailingBytes(1)"},
  };
  // Every case must fail, and with exactly the listed debug text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto decoded = decode_auth_message(c.bytes);
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(debug_text(decoded.error()), c.error);
  }
}

}  // namespace
}  // namespace tamrin
