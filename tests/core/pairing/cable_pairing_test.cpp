#include <gtest/gtest.h>

#include <memory>

#include "core/pairing/cable_code.hpp"
#include "core/trust/trust_state.hpp"
#include "tests/support/reference_mac.hpp"
#include "tests/support/scripted_trust_store.hpp"

namespace tamrin {
namespace {

const PeerFingerprint kConnector = fingerprint_of_byte(0xC0);
const PeerFingerprint kIpad = fingerprint_of_byte(0x1D);

TEST(CableCode, IsTheDigestHeadOfBothIdentitiesConnectorFirst) {
  const Reference32 digest =
      reference_sha256(concat({ascii("TAMRIN-CABLE-SAS-v1"), kConnector.bytes, kIpad.bytes}));
  char expected[20];
  std::snprintf(expected, sizeof expected, "%02X%02X-%02X%02X-%02X%02X-%02X%02X", digest[0],
                digest[1], digest[2], digest[3], digest[4], digest[5], digest[6], digest[7]);

  const auto code = cable_code(kConnector.bytes, kIpad.bytes);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, expected);
  EXPECT_EQ(cable_code(kConnector.bytes, kIpad.bytes), code) << "same pair, same code";
  const auto swapped = cable_code(kIpad.bytes, kConnector.bytes);
  ASSERT_TRUE(swapped.has_value());
  EXPECT_NE(*swapped, *code);
}

TEST(CableCode, NeedsTwoFullFingerprints) {
  const Bytes short_one(31, 1);
  const Bytes long_one(33, 1);
  EXPECT_FALSE(cable_code(short_one, kIpad.bytes).has_value());
  EXPECT_FALSE(cable_code(kConnector.bytes, long_one).has_value());
  EXPECT_FALSE(cable_code({}, {}).has_value());
}

class CablePairingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_->stored = TrustBook{};
    EXPECT_EQ(
        store_->stored->add_or_replace({"Mina", fingerprint_of_byte(1), 0, TrustOrigin::Code}),
        TrustBook::AddResult::Added);
    EXPECT_EQ(store_->stored->add_or_replace({"Cable", kIpad, kEntryDisabled, TrustOrigin::Cable}),
              TrustBook::AddResult::Added);
    auto opened = TrustState::open(store_);
    ASSERT_TRUE(opened.ok());
    state_ = std::make_unique<TrustState>(std::move(*opened));
  }

  std::shared_ptr<ScriptedTrustStore> store_ = std::make_shared<ScriptedTrustStore>();
  std::unique_ptr<TrustState> state_;
};

TEST_F(CablePairingTest, NewIpadReplacesItsDisabledEntryAndIsStored) {
  const CablePairOutcome outcome = state_->commit_cable_pairing("Mina\x01 2", kIpad, false);
  EXPECT_EQ(debug_text(outcome), "Paired");
  const TrustBookEntry expected{"Mina 2", kIpad, 0, TrustOrigin::Cable};
  EXPECT_EQ(state_->find(kIpad), expected);
  EXPECT_EQ(state_->book().entries().size(), 2u);
  ASSERT_TRUE(store_->stored.has_value());
  EXPECT_EQ(*store_->stored, state_->book());
}

TEST_F(CablePairingTest, RefusalsLeaveBookAndStoreAlone) {
  const TrustBook before = state_->book();
  EXPECT_EQ(state_->commit_cable_pairing("x", fingerprint_of_byte(1), false).kind,
            CablePairOutcome::Kind::AlreadyPaired);
  const CablePairOutcome changed = state_->commit_cable_pairing("Mina", kIpad, true);
  EXPECT_EQ(changed.kind, CablePairOutcome::Kind::IdentityChanged);
  EXPECT_EQ(changed.expected, fingerprint_of_byte(1));
  EXPECT_EQ(state_->book(), before);
  EXPECT_EQ(store_->saves, 0);

  EXPECT_EQ(state_->commit_cable_pairing("Mina", kIpad, false).kind, CablePairOutcome::Kind::Paired)
      << "the tray does not compare names";
  EXPECT_EQ(store_->saves, 1);
}

TEST_F(CablePairingTest, FullBookRefusesANewIpad) {
  for (std::uint8_t fill = 2; fill <= 7; ++fill)
    ASSERT_EQ(state_->commit_cable_pairing("x", fingerprint_of_byte(fill), false).kind,
              CablePairOutcome::Kind::Paired);
  // Seven enabled entries and the disabled one make eight.
  const TrustBook before = state_->book();
  EXPECT_EQ(state_->commit_cable_pairing("x", fingerprint_of_byte(9), false).kind,
            CablePairOutcome::Kind::BookFull);
  EXPECT_EQ(state_->book(), before);
}

TEST_F(CablePairingTest, FailedSaveRollsBackAndReportsTheError) {
  const TrustBook before = state_->book();
  store_->save_error = TrustStoreError::store("write", -5);
  const CablePairOutcome outcome =
      state_->commit_cable_pairing("New", fingerprint_of_byte(5), false);
  EXPECT_EQ(outcome.kind, CablePairOutcome::Kind::StorageFailed);
  EXPECT_EQ(outcome.error, TrustStoreError::store("write", -5));
  EXPECT_EQ(state_->book(), before);
  EXPECT_FALSE(state_->is_trusted(fingerprint_of_byte(5)));
}

}  // namespace
}  // namespace tamrin
