/*
 * Checks the exact bytes each side signs. It starts with the label, the bytes 2 and 0, and the
 * signer's role byte (1 for the iPad, 2 for the connector). Then come both fingerprints with the
 * signer's first, both nonces with the peer's first, both agreement keys with the signer's first,
 * and finally the signer's length-prefixed name. The two sides' transcripts therefore hold the
 * same fields in mirrored order, with different roles and names.
 */
#include "core/usb/auth/auth_transcript.hpp"

#include <gtest/gtest.h>

#include "tests/support/reference_mac.hpp"

namespace tamrin {
namespace {

// The key gets only its 0x04 first byte, not a point on the curve. transcript_bytes takes it as it
// stands, as the expected bytes show.
AuthHello hello(std::uint8_t fill, std::string name) {
  AuthHello out;
  out.nonce.fill(fill);
  out.fingerprint.bytes.fill(static_cast<std::uint8_t>(fill + 1));
  out.agreement_key.fill(static_cast<std::uint8_t>(fill + 2));
  out.agreement_key[0] = 0x04;
  out.name = std::move(name);
  return out;
}

TEST(AuthTranscript, LaysOutWhatTheSignerSignsAboutItself) {
  const AuthHello ipad = hello(0x10, "Vellamo");
  const AuthHello connector = hello(0x40, "Desk PC");
  const Bytes signed_by_connector = transcript_bytes({UsbAuthRole::Connector, connector, ipad});
  const Bytes expected =
      concat({ascii("lintra-usb-v2"), Bytes{2, 0}, Bytes{2}, connector.fingerprint.bytes,
              ipad.fingerprint.bytes, ipad.nonce, connector.nonce, connector.agreement_key,
              ipad.agreement_key, Bytes{7}, ascii("Desk PC")});
  EXPECT_EQ(signed_by_connector, expected);

  // The iPad's transcript swaps every pair and carries its own role and name.
  const Bytes signed_by_ipad = transcript_bytes({UsbAuthRole::IPad, ipad, connector});
  EXPECT_EQ(signed_by_ipad,
            concat({ascii("lintra-usb-v2"), Bytes{2, 0}, Bytes{1}, ipad.fingerprint.bytes,
                    connector.fingerprint.bytes, connector.nonce, ipad.nonce, ipad.agreement_key,
                    connector.agreement_key, Bytes{7}, ascii("Vellamo")}));

  const AuthHello longest = hello(0x70, std::string(64, 'n'));
  // 13 + 2 + 1 + 2 × 32 + 2 × 32 + 2 × 65 + 1 + 64 = 339, the transcript with the longest name.
  EXPECT_EQ(transcript_bytes({UsbAuthRole::IPad, longest, connector}).size(), 339u);
}

}  // namespace
}  // namespace tamrin
