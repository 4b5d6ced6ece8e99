/*
 * Checks that a peer fingerprint prints as full uppercase hex, as a short hyphenated form and
 * inside a debug wrapper, and that fingerprint_of digests a point given with its 0x04 prefix while
 * refusing every other encoding tried here.
 */
#include "core/crypto/peer_fingerprint.hpp"

#include <gtest/gtest.h>

#include "tests/support/hex.hpp"

namespace tamrin {
namespace {

TEST(PeerFingerprint, TextForms) {
  PeerFingerprint fingerprint;
  for (std::size_t i = 0; i < 32; ++i)
    fingerprint.bytes[i] = static_cast<std::uint8_t>(i);
  // Setting byte 1 to 0xAB puts letters into the output, so the expected strings also pin
  // uppercase hex; the short form is the first eight bytes in four groups of two.
  fingerprint.bytes[1] = 0xAB;
  EXPECT_EQ(full_text(fingerprint),
            "00AB02030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F");
  EXPECT_EQ(short_text(fingerprint), "00AB-0203-0405-0607");
  EXPECT_EQ(debug_text(fingerprint), "PeerFingerprint(00AB-0203-0405-0607)");
}

// The P-256 base point, whose digest was computed independently.
const char kBasePoint[] =
    "04 6B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C296"
    "4FE342E2FE1A7F9B8EE7EB4A7C0F9E162BCE33576B315ECECBB6406837BF51F5";

TEST(FingerprintOf, DigestOfTheUncompressedKeyOnly) {
  auto fingerprint = fingerprint_of(from_hex(kBasePoint));
  ASSERT_TRUE(fingerprint);
  EXPECT_EQ(full_text(*fingerprint),
            "698BEA63DC44A344663FF1429AEA10842DF27B6B991EF25866B2C6C02CDCC5BE");

  Bytes point = from_hex(kBasePoint);
  Bytes compressed(point.begin(), point.begin() + 33);
  compressed[0] = 0x03;
  Bytes wrong_prefix = point;
  wrong_prefix[0] = 0x02;
  Bytes longer = point;
  longer.push_back(0);
  // Each refused key is derived from the valid point: the 33-byte form with prefix 0x03, the full
  // length with prefix 0x02, one byte appended and one byte dropped, plus empty input. The
  // streamed size tells which case was accepted.
  for (const Bytes& key :
       {Bytes{}, compressed, wrong_prefix, longer, Bytes(point.begin(), point.end() - 1)})
    EXPECT_FALSE(fingerprint_of(key).has_value()) << key.size();
}

}  // namespace
}  // namespace tamrin
