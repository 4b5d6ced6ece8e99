#include "core/pairing/allow_transcript.hpp"

#include <gtest/gtest.h>

#include "core/pairing/allow_code.hpp"
#include "tests/support/reference_mac.hpp"
#include "tests/support/scripted_trust_store.hpp"

namespace tamrin {
namespace {

Bytes32 filled(std::uint8_t value) {
  Bytes32 bytes;
  bytes.fill(value);
  return bytes;
}

const PeerFingerprint kIpad = fingerprint_of_byte(0x1D);
const PeerFingerprint kConnector = fingerprint_of_byte(0xC0);
const Bytes32 kBinding = filled(0xB1);
const Bytes32 kIpadNonce = filled(0x11);
const Bytes32 kConnectorNonce = filled(0x22);

Bytes32 commitment_over(const PeerFingerprint& first, const PeerFingerprint& second,
                        const Bytes32& binding, const Bytes32& nonce) {
  return reference_sha256(
      concat({ascii("lintra-allow-commit-v1"), first.bytes, second.bytes, binding, nonce}));
}

TEST(AllowCode, TextForms) {
  struct Case {
    std::uint32_t value;
    const char* text;
  };
  const Case cases[] = {{0x0A1B2C3D, "0A1B-2C3D"}, {0, "0000-0000"}, {0xFFFFFFFF, "FFFF-FFFF"}};
  for (const Case& c : cases)
    EXPECT_EQ(display_text(AllowCode{c.value}), c.text);
  EXPECT_EQ(debug_text(AllowCode{0x0A1B2C3D}), "AllowCode(0A1B-2C3D)");
}

TEST(AllowCode, IsTheDigestHeadOverTheTranscript) {
  const Bytes transcript =
      allow_transcript(7, kConnector, kIpad, kIpadNonce, kConnectorNonce, kBinding, "Mina");
  const Reference32 digest = reference_sha256(concat({ascii("lintra-allow-code-v1"), transcript}));
  const std::uint32_t head = (std::uint32_t{digest[0]} << 24) | (std::uint32_t{digest[1]} << 16) |
                             (std::uint32_t{digest[2]} << 8) | digest[3];
  EXPECT_EQ(derive_allow_code(transcript), AllowCode{head});
}

TEST(AllowCommitment, OpensOnlyForTheCommittedValues) {
  struct Case {
    const char* what;
    Bytes32 commitment;
    Bytes32 revealed;
    bool opens;
  };
  const Case cases[] = {
      {"committed nonce", commitment_over(kIpad, kConnector, kBinding, kIpadNonce), kIpadNonce,
       true},
      {"echo of the connector's nonce",
       commitment_over(kIpad, kConnector, kBinding, kConnectorNonce), kConnectorNonce, false},
      {"another binding", commitment_over(kIpad, kConnector, filled(0xB2), kIpadNonce), kIpadNonce,
       false},
      {"fingerprints swapped", commitment_over(kConnector, kIpad, kBinding, kIpadNonce), kIpadNonce,
       false},
      {"another nonce revealed", commitment_over(kIpad, kConnector, kBinding, kIpadNonce),
       filled(0x12), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(allow_commitment_opens(c.commitment, kIpad, kConnector, kBinding, c.revealed,
                                     kConnectorNonce),
              c.opens)
        << c.what;
  }
  Bytes32 last_bit_flipped = commitment_over(kIpad, kConnector, kBinding, kIpadNonce);
  last_bit_flipped[31] ^= 1;
  EXPECT_FALSE(allow_commitment_opens(last_bit_flipped, kIpad, kConnector, kBinding, kIpadNonce,
                                      kConnectorNonce));
}

TEST(AllowTranscript, LaysOutEveryValueInItsPlace) {
  const Bytes transcript =
      allow_transcript(7, kConnector, kIpad, kIpadNonce, kConnectorNonce, kBinding, "Mina");
  const Bytes expected =
      concat({ascii("LINTRA-ALLOW"), Bytes{7}, kConnector.bytes, kIpad.bytes, kIpadNonce,
              kConnectorNonce, Bytes{32}, kBinding, Bytes{4}, ascii("Mina")});
  EXPECT_EQ(transcript, expected);
  EXPECT_EQ(transcript.size(), 175u + 4u);
}

TEST(AllowTranscript, ConfirmationIsKeyedByTheBinding) {
  const Bytes transcript =
      allow_transcript(7, kConnector, kIpad, kIpadNonce, kConnectorNonce, kBinding, "");
  const Reference32 key = reference_hkdf("lintra-allow-v1", kBinding, "mac-accept");
  EXPECT_EQ(allow_confirmation(kBinding, transcript), reference_hmac(key, transcript));
  EXPECT_NE(allow_confirmation(filled(0xB2), transcript), reference_hmac(key, transcript));
}

}  // namespace
}  // namespace tamrin
