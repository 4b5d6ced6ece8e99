/*
 * Checks that record keys come from one HKDF run. The extract step uses the iPad's nonce followed
 * by the connector's as the salt and the shared secret as input. Each direction then gets one
 * expand block, whose info is the session label, both fingerprints (the iPad's first) and the
 * sender's and receiver's role bytes. The role bytes are the transcript's: 1 for the iPad, 2 for
 * the connector.
 */
#include "core/usb/auth/record_keys.hpp"

#include <gtest/gtest.h>

#include "tests/support/reference_mac.hpp"

namespace tamrin {
namespace {

TEST(RecordKeys, DeriveOneKeyPerDirectionFromBothNoncesAndFingerprints) {
  Bytes32 ipad_nonce, connector_nonce, secret;
  ipad_nonce.fill(0x01);
  connector_nonce.fill(0x02);
  secret.fill(0x5c);
  PeerFingerprint ipad_fingerprint, connector_fingerprint;
  ipad_fingerprint.bytes.fill(0xa1);
  connector_fingerprint.bytes.fill(0xc2);

  const RecordKeys keys =
      derive_record_keys(Secret32(Bytes32(secret)),
                         {ipad_nonce, connector_nonce, ipad_fingerprint, connector_fingerprint});

  // RFC 5869 with one output block, computed with OpenSSL alone.
  const Reference32 prk = reference_hmac(concat({ipad_nonce, connector_nonce}), secret);
  // The trailing 0x01 is the counter of the single expand block.
  const auto expected = [&](std::uint8_t sender, std::uint8_t other) {
    return reference_hmac(prk, concat({ascii("lintra-usb-v2 session"), ipad_fingerprint.bytes,
                                       connector_fingerprint.bytes, Bytes{sender, other, 0x01}}));
  };
  const Reference32 k1 = expected(1, 2);
  const Reference32 k2 = expected(2, 1);
  EXPECT_EQ(Bytes(keys.ipad.view().begin(), keys.ipad.view().end()), Bytes(k1.begin(), k1.end()));
  EXPECT_EQ(Bytes(keys.connector.view().begin(), keys.connector.view().end()),
            Bytes(k2.begin(), k2.end()));
  // sent_by hands back the stored key itself, not a copy, as the matching data pointers show.
  EXPECT_EQ(keys.sent_by(UsbAuthRole::IPad).view().data(), keys.ipad.view().data());
  EXPECT_EQ(keys.sent_by(UsbAuthRole::Connector).view().data(), keys.connector.view().data());
}

}  // namespace
}  // namespace tamrin
