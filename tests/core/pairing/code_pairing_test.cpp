#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "core/pairing/pairing_time.hpp"
#include "core/trust/trust_state.hpp"
#include "tests/support/reference_mac.hpp"
#include "tests/support/scripted_trust_store.hpp"

namespace tamrin {
namespace {

constexpr std::uint64_t kStart = 1'000 * kSecond;
constexpr std::string_view kAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

// The 25-bit value five code characters spell.
std::uint32_t decode_group(std::string_view group) {
  std::uint32_t value = 0;
  for (char c : group)
    value = (value << 5) | static_cast<std::uint32_t>(kAlphabet.find(c));
  return value;
}

std::array<std::uint8_t, 4> big_endian(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
          static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

// Decodes the offer text with OpenSSL's Base64 after undoing the URL-safe changes.
Bytes decode_offer(const std::string& text) {
  const std::string prefix = "LINTRA-PAIR:";
  EXPECT_EQ(text.substr(0, prefix.size()), prefix);
  std::string standard = text.substr(prefix.size());
  for (char& c : standard)
    c = c == '-' ? '+' : c == '_' ? '/' : c;
  EXPECT_EQ(standard.find('='), std::string::npos);
  while (standard.size() % 4 != 0)
    standard.push_back('=');
  Bytes out(standard.size() / 4 * 3);
  const int written =
      EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(standard.data()),
                      static_cast<int>(standard.size()));
  EXPECT_GE(written, 0);
  out.resize(static_cast<std::size_t>(written) -
             static_cast<std::size_t>(std::count(standard.begin(), standard.end(), '=')));
  return out;
}

// What an iPad sends: the proof under a key derived from what its user entered.
Reference32 proof_for(ByteView ikm, ByteView transcript) {
  return reference_hmac(reference_hkdf("lintra-pair-v1", ikm, "ipad-proof"), transcript);
}

class CodePairingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = TrustState::open(store_);
    ASSERT_TRUE(opened.ok());
    state_ = std::make_unique<TrustState>(std::move(*opened));
    transcript_.assign(174, 0x5A);
  }

  OfferOpened open_offer(std::uint64_t now = kStart) {
    OfferOpened opened = state_->open_offer(own_, "Desk PC", now);
    code_random_ = decode_group(opened.code_text.substr(0, 5));
    const Bytes offer = decode_offer(opened.offer_text);
    EXPECT_EQ(offer.size(), 66u + 7u);
    secret_.assign(offer.begin() + 33, offer.begin() + 65);
    return opened;
  }

  Reference32 code_proof(std::uint32_t code_random) {
    return proof_for(big_endian(code_random), transcript_);
  }
  Reference32 wrong_proof() { return code_proof((code_random_ + 1) & 0x1FFFFFF); }

  PairVerdict verify(ByteView proof, std::uint64_t now, PairMethod method = PairMethod::Code,
                     std::uint8_t ipad = 0x1D) {
    return state_->verify_pairing(fingerprint_of_byte(ipad), "Mina's\x01 iPad", method, transcript_,
                                  proof, now);
  }

  void fill_book_with_others() {
    store_->stored = TrustBook{};
    for (std::uint8_t fill = 1; fill <= 8; ++fill)
      ASSERT_EQ(store_->stored->add_or_replace(
                    {"other", fingerprint_of_byte(fill), 0, TrustOrigin::Code}),
                TrustBook::AddResult::Added);
    auto opened = TrustState::open(store_);
    ASSERT_TRUE(opened.ok());
    state_ = std::make_unique<TrustState>(std::move(*opened));
  }

  const PeerFingerprint own_ = fingerprint_of_byte(0xC0);
  std::shared_ptr<ScriptedTrustStore> store_ = std::make_shared<ScriptedTrustStore>();
  std::unique_ptr<TrustState> state_;
  Bytes transcript_;
  std::uint32_t code_random_ = 0;
  Bytes secret_;
};

TEST_F(CodePairingTest, CodeIsTenAlphabetCharactersWhoseSecondHalfChecksTheFirst) {
  const std::regex shape("[0-9A-HJKMNP-TV-Z]{5}-[0-9A-HJKMNP-TV-Z]{5}");
  for (int round = 0; round < 32; ++round) {
    const OfferOpened opened = open_offer();
    ASSERT_TRUE(std::regex_match(opened.code_text, shape)) << opened.code_text;
    const std::uint32_t random = decode_group(opened.code_text.substr(0, 5));
    const std::uint32_t check = decode_group(opened.code_text.substr(6, 5));
    const Reference32 key = reference_hkdf("lintra-pair-v1", big_endian(random), "code-check");
    const Reference32 tag = reference_hmac(key, own_.bytes);
    const std::uint32_t head = (std::uint32_t{tag[0]} << 24) | (std::uint32_t{tag[1]} << 16) |
                               (std::uint32_t{tag[2]} << 8) | tag[3];
    EXPECT_EQ(check, head >> 7) << opened.code_text;
  }
}

TEST_F(CodePairingTest, OfferTextCarriesFingerprintSecretAndName) {
  const OfferOpened opened = open_offer();
  const Bytes offer = decode_offer(opened.offer_text);
  ASSERT_EQ(offer.size(), 73u);
  EXPECT_EQ(offer[0], 0x01);
  EXPECT_TRUE(std::equal(own_.bytes.begin(), own_.bytes.end(), offer.begin() + 1));
  EXPECT_EQ(offer[65], 7);
  EXPECT_EQ(std::string(offer.begin() + 66, offer.end()), "Desk PC");
  EXPECT_EQ(opened.attempts_left, 5);
  EXPECT_EQ(opened.expires_at, kStart + 120 * kSecond);
}

TEST_F(CodePairingTest, BadProofsLockTheOfferLongerEachTimeUntilTheFifthDropsIt) {
  open_offer();
  const Reference32 good = code_proof(code_random_);
  const Reference32 bad = wrong_proof();
  struct Step {
    std::uint64_t at;  // since the offer opened
    const Reference32* proof;
    PairOutcome expected;
  };
  const Step steps[] = {
      {0, &bad, PairOutcome::wrong_code(4)},
      {kSecond / 2, &good, PairOutcome::locked_out(1)},
      {kSecond - 1, &bad, PairOutcome::locked_out(1)},
      {kSecond, &bad, PairOutcome::wrong_code(3)},
      {kSecond + kSecond / 5, &bad, PairOutcome::locked_out(2)},
      {3 * kSecond, &bad, PairOutcome::wrong_code(2)},
      {3 * kSecond + 1, &bad, PairOutcome::locked_out(4)},
      {7 * kSecond, &bad, PairOutcome::wrong_code(1)},
      {15 * kSecond - 1, &good, PairOutcome::locked_out(1)},
      {15 * kSecond, &bad, PairOutcome::wrong_code(0)},
      {15 * kSecond + 1, &good, PairOutcome::no_offer()},
      {40 * kSecond, &good, PairOutcome::no_offer()},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(verify(*step.proof, kStart + step.at).outcome, step.expected)
        << "at " << step.at << " ns: " << debug_text(verify(*step.proof, kStart + step.at).outcome);
  }
  EXPECT_EQ(state_->offer_status(kStart + 40 * kSecond).kind, OfferStatus::Kind::NoOffer);
  EXPECT_EQ(store_->saves, 0);
}

// What an iPad refused for want of an offer is told in the log.
TEST_F(CodePairingTest, TheOfferRemembersWhyItIsGone) {
  struct Case {
    std::string name;
    // Returns the time at which the offer is looked at.
    std::function<std::uint64_t()> life;
    std::optional<OfferEnd> end;
    std::string text;
  };
  const std::vector<Case> cases{
      {"never opened", [] { return kStart; }, OfferEnd::NeverOpened, "no pairing offer is open"},
      {"open",
       [this] {
         open_offer();
         return kStart;
       },
       std::nullopt, ""},
      {"used",
       [this] {
         open_offer();
         EXPECT_TRUE(verify(code_proof(code_random_), kStart).outcome.is_accepted());
         return kStart;
       },
       OfferEnd::Used, "no pairing offer is open; the code was used"},
      {"five wrong codes",
       [this] {
         open_offer();
         for (std::uint64_t i = 0; i < 5; ++i)
           (void)verify(wrong_proof(), kStart + i * 10 * kSecond);
         return kStart + 50 * kSecond;
       },
       OfferEnd::WrongCodes, "no pairing offer is open; the code was entered wrong 5 times"},
      {"expired",
       [this] {
         open_offer();
         return kStart + 120 * kSecond;
       },
       OfferEnd::Expired, "no pairing offer is open; the code expired"},
      {"expired and tried",
       [this] {
         open_offer();
         (void)verify(wrong_proof(), kStart + 121 * kSecond);
         return kStart + 121 * kSecond;
       },
       OfferEnd::Expired, "no pairing offer is open; the code expired"},
      {"forgotten",
       [this] {
         open_offer();
         EXPECT_TRUE(state_->forget_all().ok());
         return kStart;
       },
       OfferEnd::Forgotten, "no pairing offer is open; it ended when the iPads were forgotten"},
  };
  for (const Case& c : cases) {
    SetUp();
    const std::uint64_t now = c.life();
    const std::optional<OfferEnd> end = state_->offer_ended(now);
    EXPECT_EQ(end, c.end) << c.name;
    EXPECT_EQ(end ? std::string(display_text(*end)) : "", c.text) << c.name;
  }
}

TEST_F(CodePairingTest, StatusReportsTheLockOutLeft) {
  open_offer();
  EXPECT_EQ(state_->offer_status(kStart), (OfferStatus{OfferStatus::Kind::Open, 0}));
  (void)verify(wrong_proof(), kStart);
  EXPECT_EQ(state_->offer_status(kStart + kSecond / 4),
            (OfferStatus{OfferStatus::Kind::LockedOut, 3 * kSecond / 4}));
  EXPECT_EQ(state_->offer_status(kStart + kSecond), (OfferStatus{OfferStatus::Kind::Open, 0}));
}

TEST_F(CodePairingTest, OfferExpiresAfterTwoMinutes) {
  open_offer();
  EXPECT_EQ(state_->offer_status(kStart + 120 * kSecond - 1).kind, OfferStatus::Kind::Open);
  EXPECT_EQ(state_->offer_status(kStart + 121 * kSecond).kind, OfferStatus::Kind::NoOffer);
  EXPECT_EQ(verify(code_proof(code_random_), kStart + 121 * kSecond).outcome,
            PairOutcome::no_offer());
}

TEST_F(CodePairingTest, MethodChoosesTheKey) {
  open_offer();
  // The secret keys only scanned offers; the code only typed ones.
  EXPECT_EQ(verify(proof_for(secret_, transcript_), kStart, PairMethod::Code).outcome,
            PairOutcome::wrong_code(4));
  EXPECT_EQ(verify(code_proof(code_random_), kStart + kSecond, PairMethod::Qr).outcome,
            PairOutcome::wrong_code(3));

  const PairVerdict verdict =
      verify(proof_for(secret_, transcript_), kStart + 3 * kSecond, PairMethod::Qr);
  const Reference32 confirm_key = reference_hkdf("lintra-pair-v1", secret_, "mac-confirm");
  EXPECT_EQ(verdict.outcome, PairOutcome::accepted(reference_hmac(confirm_key, transcript_)));
  const TrustBookEntry expected{"Mina's iPad", fingerprint_of_byte(0x1D), 0, TrustOrigin::Qr};
  EXPECT_EQ(verdict.entry, expected);
  EXPECT_TRUE(state_->is_trusted(fingerprint_of_byte(0x1D)));
  ASSERT_TRUE(store_->stored.has_value());
  EXPECT_EQ(*store_->stored, state_->book());
}

TEST_F(CodePairingTest, TypedCodeIsAcceptedOnceAndRecordedAsCode) {
  open_offer();
  const PairVerdict verdict = verify(code_proof(code_random_), kStart);
  const Reference32 confirm_key =
      reference_hkdf("lintra-pair-v1", big_endian(code_random_), "mac-confirm");
  EXPECT_EQ(verdict.outcome, PairOutcome::accepted(reference_hmac(confirm_key, transcript_)));
  ASSERT_TRUE(verdict.entry.has_value());
  EXPECT_EQ(verdict.entry->origin, TrustOrigin::Code);
  EXPECT_EQ(store_->saves, 1);
  // The offer served its one pairing.
  EXPECT_EQ(verify(code_proof(code_random_), kStart, PairMethod::Code, 0x2E).outcome,
            PairOutcome::no_offer());
}

TEST_F(CodePairingTest, ProofOfTheWrongLengthIsAWrongCode) {
  open_offer();
  const Reference32 good = code_proof(code_random_);
  EXPECT_EQ(verify(ByteView(good).first(31), kStart).outcome, PairOutcome::wrong_code(4));
}

TEST_F(CodePairingTest, IpadAlreadyInTheBookIsAcceptedWithoutWriting) {
  open_offer();
  ASSERT_TRUE(verify(code_proof(code_random_), kStart).outcome.is_accepted());
  open_offer(kStart + kSecond);
  const PairVerdict again =
      state_->verify_pairing(fingerprint_of_byte(0x1D), "another name", PairMethod::Code,
                             transcript_, code_proof(code_random_), kStart + kSecond);
  EXPECT_TRUE(again.outcome.is_accepted());
  EXPECT_EQ(again.entry->name, "Mina's iPad");
  EXPECT_EQ(store_->saves, 1);
  EXPECT_EQ(state_->offer_status(kStart + kSecond).kind, OfferStatus::Kind::NoOffer);
}

TEST_F(CodePairingTest, FullBookKeepsTheOfferOpenWithItsAttempts) {
  fill_book_with_others();
  open_offer();
  (void)verify(wrong_proof(), kStart);
  EXPECT_EQ(verify(code_proof(code_random_), kStart + kSecond).outcome, PairOutcome::book_full());
  EXPECT_EQ(state_->offer_status(kStart + kSecond).kind, OfferStatus::Kind::Open);
  EXPECT_EQ(verify(wrong_proof(), kStart + kSecond).outcome, PairOutcome::wrong_code(3));
  EXPECT_EQ(store_->saves, 0);
}

TEST_F(CodePairingTest, FailedSaveRollsTheBookBackAndConsumesTheOffer) {
  open_offer();
  store_->save_error = TrustStoreError::store("save", -36);
  EXPECT_EQ(verify(code_proof(code_random_), kStart).outcome, PairOutcome::storage_failed());
  EXPECT_TRUE(state_->book().entries().empty());
  EXPECT_FALSE(state_->is_trusted(fingerprint_of_byte(0x1D)));
  EXPECT_EQ(state_->offer_status(kStart).kind, OfferStatus::Kind::NoOffer);
}

TEST_F(CodePairingTest, SecondOfferReplacesTheFirst) {
  open_offer();
  const std::uint32_t first = code_random_;
  const Bytes first_secret = secret_;
  open_offer(kStart + kSecond);
  ASSERT_NE(first, code_random_);
  EXPECT_EQ(verify(code_proof(first), kStart + kSecond).outcome, PairOutcome::wrong_code(4));
  EXPECT_EQ(
      verify(proof_for(first_secret, transcript_), kStart + 2 * kSecond, PairMethod::Qr).outcome,
      PairOutcome::wrong_code(3));
}

TEST_F(CodePairingTest, NoOfferWithoutOpening) {
  EXPECT_EQ(state_->offer_status(kStart).kind, OfferStatus::Kind::NoOffer);
  EXPECT_EQ(verify(code_proof(0), kStart).outcome, PairOutcome::no_offer());
}

TEST_F(CodePairingTest, ForgetAllDropsTheOfferOnlyWhenTheStoreIsCleared) {
  open_offer();
  ASSERT_TRUE(verify(code_proof(code_random_), kStart).outcome.is_accepted());
  open_offer(kStart);

  store_->clear_error = TrustStoreError::store("delete", 5);
  EXPECT_FALSE(state_->forget_all().ok());
  EXPECT_TRUE(state_->is_trusted(fingerprint_of_byte(0x1D)));
  EXPECT_EQ(state_->offer_status(kStart).kind, OfferStatus::Kind::Open);

  store_->clear_error.reset();
  EXPECT_TRUE(state_->forget_all().ok());
  EXPECT_TRUE(state_->book().entries().empty());
  EXPECT_EQ(state_->offer_status(kStart).kind, OfferStatus::Kind::NoOffer);
}

}  // namespace
}  // namespace tamrin
