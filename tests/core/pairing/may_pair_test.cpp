/*
 * Tests how TrustState::may_pair answers a connecting iPad, given its fingerprint and an optional
 * name, and how an ExpectedIpad matches and expires. A helper opens a TrustState over a scripted
 * store that is seeded with one enabled entry and one disabled entry. Each test then turns
 * listening on or off, opens an offer or fails a verification, and reads answers at chosen times.
 * The answer depends on whether the fingerprint is an enabled entry, whether the name belongs to
 * another paired fingerprint, and whether a ceremony may be waiting.
 */
#include <gtest/gtest.h>

#include <memory>

#include "core/pairing/pair_permission.hpp"
#include "core/pairing/pairing_code.hpp"
#include "core/pairing/pairing_time.hpp"
#include "core/trust/trust_state.hpp"
#include "tests/support/scripted_trust_store.hpp"

namespace tamrin {
namespace {

// Every test reads the clock relative to this point, 100 s in kSecond units, so readings such as
// kStart - 1 stay positive.
constexpr std::uint64_t kStart = 100 * kSecond;
// Each fingerprint is built from a single distinct byte, so the three peers never compare equal.
const PeerFingerprint kPaired = fingerprint_of_byte(0x01);
const PeerFingerprint kDisabled = fingerprint_of_byte(0x02);
const PeerFingerprint kStranger = fingerprint_of_byte(0x0F);

// The book goes into the store before open, because TrustState reads the store only when it is
// opened; a failed add or open is reported through the EXPECT checks.
std::unique_ptr<TrustState> state_with_book(std::shared_ptr<ScriptedTrustStore> store) {
  store->stored = TrustBook{};
  EXPECT_EQ(store->stored->add_or_replace({"Mina", kPaired, 0, TrustOrigin::Code}),
            TrustBook::AddResult::Added);
  // Passing kEntryDisabled as the third field stores the entry as disabled, and the test below
  // expects may_pair to treat it like an unknown peer.
  EXPECT_EQ(store->stored->add_or_replace({"Old", kDisabled, kEntryDisabled, TrustOrigin::Cable}),
            TrustBook::AddResult::Added);
  auto opened = TrustState::open(store);
  EXPECT_TRUE(opened.ok());
  return std::make_unique<TrustState>(std::move(*opened));
}

TEST(MayPair, AnswersInItsOrder) {
  auto store = std::make_shared<ScriptedTrustStore>();
  auto state = state_with_book(store);
  // Answers go through debug_text so the expectations can compare plain strings, including the
  // nested refusal reason.
  auto answer = [&](const PeerFingerprint& ipad, std::optional<std::string_view> name) {
    return debug_text(state->may_pair(ipad, name, kStart));
  };

  EXPECT_EQ(answer(kPaired, "Mina"), "Trusted");
  // A Trusted answer also carries the book entry, the same one find returns for that fingerprint.
  EXPECT_EQ(state->may_pair(kPaired, std::nullopt, kStart).entry, state->find(kPaired));
  EXPECT_EQ(answer(kStranger, std::nullopt), "Refused(UnknownPeer)");
  EXPECT_EQ(answer(kDisabled, std::nullopt), "Refused(UnknownPeer)") << "disabled entries";
  // "Mina" already belongs to kPaired, so a different fingerprint using that name is refused as
  // IdentityChanged naming the paired fingerprint.
  EXPECT_EQ(answer(kStranger, "Mina"), "Refused(IdentityChanged(" + debug_text(kPaired) + "))");

  // A ceremony that may be waiting lets strangers in, but not one posing under a paired name.
  ASSERT_FALSE(state->set_listening(true).has_value());
  EXPECT_EQ(answer(kStranger, std::nullopt), "AllowedToPair");
  EXPECT_EQ(answer(kStranger, "Mina"), "Refused(IdentityChanged(" + debug_text(kPaired) + "))");
  state->set_listening(false);
  (void)state->open_offer(fingerprint_of_byte(0xC0), "PC", kStart);
  // With listening off, the open offer alone counts as a waiting ceremony, and "Other" matches no
  // book entry, so the stranger may pair.
  EXPECT_EQ(answer(kStranger, "Other"), "AllowedToPair");
}

TEST(MayPair, LockedOfferStillLetsIpadsConnectButAnExpiredOneDoesNot) {
  auto store = std::make_shared<ScriptedTrustStore>();
  auto state = state_with_book(store);
  (void)state->open_offer(fingerprint_of_byte(0xC0), "PC", kStart);
  // Thirty-two zero bytes are passed as both code values; the assertion only needs the
  // verification to come back as WrongCode.
  const Bytes wrong(32, 0);
  ASSERT_EQ(
      state->verify_pairing(kStranger, "x", PairMethod::Code, wrong, wrong, kStart).outcome.kind(),
      PairOutcome::Kind::WrongCode);
  // One WrongCode does not close the offer: at the same reading a stranger is still allowed to
  // pair.
  EXPECT_EQ(state->may_pair(kStranger, std::nullopt, kStart).kind, MayPair::Kind::AllowedToPair);
  // By 120 s after kStart the offer no longer holds, so the same stranger is refused.
  EXPECT_EQ(state->may_pair(kStranger, std::nullopt, kStart + 120 * kSecond).kind,
            MayPair::Kind::Refused);
}

TEST(ExpectedIpad, MatchesByFingerprintOrByCodeCheckedOverTheFingerprint) {
  const PeerFingerprint ipad = fingerprint_of_byte(0x44);
  // The mask keeps the value within one code half, the form code_check works over.
  const std::uint32_t random = 0x0123456 & kCodeHalfMask;
  struct Case {
    const char* what;
    ExpectedIpad expected;
    PeerFingerprint connecting;
    bool matches;
  };
  // Each case is either a bare fingerprint or a random/check pair; a pair matches only the
  // fingerprint that its check was computed over.
  const Case cases[] = {
      {"same fingerprint", {ipad, kStart, 0}, ipad, true},
      {"other fingerprint", {ipad, kStart, 0}, kStranger, false},
      {"code checked over it",
       {ExpectedCodePair{random, code_check(random, ipad)}, kStart, 0},
       ipad,
       true},
      {"code checked over another",
       {ExpectedCodePair{random, code_check(random, ipad)}, kStart, 0},
       kStranger,
       false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.expected.matches(c.connecting), c.matches) << c.what;
}

TEST(ExpectedIpad, EndsAtItsExpiryOrAtTheThirdRefusal) {
  // The fields here appear as the expected iPad, the expiry and the refusal count; is_active holds
  // only strictly before the expiry, so kStart - 1 is active and kStart is not.
  const ExpectedIpad fresh{kPaired, kStart, 0};
  EXPECT_TRUE(fresh.is_active(kStart - 1));
  EXPECT_FALSE(fresh.is_active(kStart));
  const ExpectedIpad refused_twice{kPaired, kStart, 2};
  // With two refusals the expectation is still active at time 0, while a third refusal ends it
  // whatever the time.
  EXPECT_TRUE(refused_twice.is_active(0));
  const ExpectedIpad refused_thrice{kPaired, kStart, 3};
  EXPECT_FALSE(refused_thrice.is_active(0));
}

}  // namespace
}  // namespace tamrin
