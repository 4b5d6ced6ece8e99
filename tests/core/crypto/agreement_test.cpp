/*
 * Exercises P-256 key agreement: two generated keys must derive one shared secret. Peer keys that
 * are not a valid 65-byte uncompressed point are refused by both the validator and agree. agree
 * takes its private key by move, so each key serves one exchange.
 */
#include "core/crypto/agreement.hpp"

#include <gtest/gtest.h>

#include "tests/support/p256_points.hpp"

namespace tamrin {
namespace {

TEST(Agreement, BothSidesDeriveTheSameSecret) {
  auto alice = generate_agreement_key();
  auto bob = generate_agreement_key();
  ASSERT_TRUE(alice && bob);
  ASSERT_EQ(alice->public_key.size(), 65u);
  EXPECT_EQ(alice->public_key[0], 0x04);
  EXPECT_NE(alice->public_key, bob->public_key);

  Bytes alice_public = alice->public_key;
  auto alice_secret = agree(std::move(alice->private_key), bob->public_key);
  auto bob_secret = agree(std::move(bob->private_key), alice_public);
  ASSERT_TRUE(alice_secret && bob_secret);
  EXPECT_EQ(*alice_secret, *bob_secret);
}

TEST(Agreement, RefusesAnythingButAValidUncompressedPoint) {
  auto peer = generate_agreement_key();
  ASSERT_TRUE(peer);
  EXPECT_TRUE(is_valid_public_key(peer->public_key));
  for (const BadPoint& bad : bad_points_from(peer->public_key)) {
    SCOPED_TRACE(bad.name);
    EXPECT_FALSE(is_valid_public_key(bad.bytes));
    // A fresh own key is made for every bad point, since agree consumes the key it is given.
    auto own = generate_agreement_key();
    ASSERT_TRUE(own);
    EXPECT_FALSE(agree(std::move(own->private_key), bad.bytes).has_value());
  }
}

TEST(Agreement, AKeyIsConsumedByItsFirstUse) {
  auto own = generate_agreement_key();
  auto peer = generate_agreement_key();
  ASSERT_TRUE(own && peer);
  AgreementKey key = std::move(own->private_key);
  ASSERT_TRUE(agree(std::move(key), peer->public_key).has_value());
  // The moved-from handle holds nothing a second call could use.
  EXPECT_FALSE(
      agree(std::move(key), peer->public_key).has_value());  // NOLINT(bugprone-use-after-move)
}

}  // namespace
}  // namespace tamrin
