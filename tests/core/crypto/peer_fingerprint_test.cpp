#include "core/crypto/peer_fingerprint.hpp"

#include <gtest/gtest.h>

namespace tamrin {
namespace {

TEST(PeerFingerprint, TextForms) {
  PeerFingerprint fingerprint;
  for (std::size_t i = 0; i < 32; ++i) fingerprint.bytes[i] = static_cast<std::uint8_t>(i);
  fingerprint.bytes[1] = 0xAB;
  EXPECT_EQ(full_text(fingerprint),
            "00AB02030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F");
  EXPECT_EQ(short_text(fingerprint), "00AB-0203-0405-0607");
  EXPECT_EQ(debug_text(fingerprint), "PeerFingerprint(00AB-0203-0405-0607)");
}

}  // namespace
}  // namespace tamrin
