#include <gtest/gtest.h>

#include <memory>

#include "core/pairing/pairing_time.hpp"
#include "core/trust/trust_state.hpp"
#include "tests/support/scripted_trust_store.hpp"

namespace tamrin {
namespace {

constexpr std::uint64_t kStart = 5'000 * kSecond;
const PeerFingerprint kIpad = fingerprint_of_byte(0xA1);
const PeerFingerprint kOtherIpad = fingerprint_of_byte(0xB2);
const PeerFingerprint kOwn = fingerprint_of_byte(0xC0);
constexpr AllowCode kCode{0x0A1B2C3D};

class AllowCeremonyTest : public ::testing::Test {
 protected:
  void SetUp() override { reopen(); }

  void reopen() {
    auto opened = TrustState::open(store_);
    ASSERT_TRUE(opened.ok());
    state_ = std::make_unique<TrustState>(std::move(*opened));
  }

  Result<void, AllowOutcome> ask(std::uint64_t connection, const PeerFingerprint& ipad,
                                 std::uint64_t now) {
    return state_->take_request(connection, ipad, "Mina's\x01 iPad", now);
  }

  // Takes a request, prompts and answers it.
  std::optional<AllowPromptAnswer> ask_and_answer(std::uint64_t connection,
                                                  const PeerFingerprint& ipad, bool accept,
                                                  std::uint64_t now) {
    EXPECT_TRUE(ask(connection, ipad, now).ok());
    EXPECT_TRUE(state_->prompt(connection, kCode, now + kSecond));
    return state_->decide({connection, ipad, kCode}, accept, now + 2 * kSecond);
  }

  void fill_book_with_others() {
    store_->stored = TrustBook{};
    for (std::uint8_t fill = 1; fill <= 8; ++fill)
      ASSERT_EQ(store_->stored->add_or_replace(
                    {"other", fingerprint_of_byte(fill), 0, TrustOrigin::Code}),
                TrustBook::AddResult::Added);
    reopen();
  }

  std::shared_ptr<ScriptedTrustStore> store_ = std::make_shared<ScriptedTrustStore>();
  std::unique_ptr<TrustState> state_;
};

TEST_F(AllowCeremonyTest, AnOpenCodeOfferAlsoLetsIpadsAsk) {
  EXPECT_EQ(ask(1, kIpad, kStart).error(), AllowOutcome::not_listening());
  (void)state_->open_offer(kOwn, "PC", kStart);
  EXPECT_TRUE(ask(1, kIpad, kStart).ok());
}

// Each check is made while the next refusal in the order also holds; the earlier one must win.
TEST_F(AllowCeremonyTest, RefusalsComeInTheirOrder) {
  state_->set_listening(true);
  ASSERT_EQ(ask_and_answer(1, kIpad, false, kStart)->kind, AllowPromptAnswer::Kind::Declined);
  const std::uint64_t cooled = kStart + 12 * kSecond;
  ASSERT_TRUE(ask(2, kOtherIpad, cooled).ok());

  EXPECT_EQ(ask(3, kIpad, cooled).error(), AllowOutcome::declined()) << "declined before busy";
  EXPECT_EQ(ask(3, fingerprint_of_byte(0xD4), cooled).error(), AllowOutcome::busy());
  state_->set_listening(false);
  EXPECT_EQ(ask(3, kIpad, cooled).error(), AllowOutcome::not_listening())
      << "not listening before declined";
}

TEST_F(AllowCeremonyTest, CoolDownIsReportedBeforeTheRequestWindow) {
  state_->set_listening(true);
  // Five requests fill the window; the last is lost before its prompt, which starts a cool-down.
  for (std::uint64_t i = 0; i < 5; ++i) {
    ASSERT_TRUE(ask(i + 1, kIpad, kStart + i * kSecond).ok());
    if (i < 4) {
      ASSERT_TRUE(state_->prompt(i + 1, kCode, kStart + i * kSecond));
    }
    state_->connection_closed(i + 1, kStart + i * kSecond);
  }
  EXPECT_EQ(ask(9, kIpad, kStart + 4 * kSecond).error(), AllowOutcome::cooling_down(10));
  EXPECT_EQ(ask(9, kIpad, kStart + 14 * kSecond).error(), AllowOutcome::cooling_down(255))
      << "the window's wait of 586 s is capped";
}

TEST_F(AllowCeremonyTest, FullBookIsTheFirstRefusal) {
  fill_book_with_others();
  EXPECT_EQ(ask(1, kIpad, kStart).error(), AllowOutcome::book_full());
  // An iPad already in the full book still gets as far as the listening check.
  EXPECT_EQ(ask(1, fingerprint_of_byte(3), kStart).error(), AllowOutcome::not_listening());
}

TEST_F(AllowCeremonyTest, CoolDownAfterADeclineCountsWholeSecondsUp) {
  state_->set_listening(true);
  ASSERT_EQ(ask_and_answer(1, kIpad, false, kStart)->kind, AllowPromptAnswer::Kind::Declined);
  const std::uint64_t declined_at = kStart + 2 * kSecond;
  struct Case {
    std::uint64_t after;
    std::optional<AllowOutcome> refusal;
  };
  const Case cases[] = {
      {0, AllowOutcome::cooling_down(10)},
      {kSecond / 2, AllowOutcome::cooling_down(10)},
      {9 * kSecond + 1, AllowOutcome::cooling_down(1)},
      {10 * kSecond - 1, AllowOutcome::cooling_down(1)},
      {10 * kSecond, std::nullopt},
  };
  for (const Case& c : cases) {
    auto taken = ask(2, kOtherIpad, declined_at + c.after);
    if (c.refusal) {
      EXPECT_EQ(taken.error(), *c.refusal) << c.after;
    } else {
      EXPECT_TRUE(taken.ok()) << c.after;
    }
  }
  // The declined iPad stays declined after the cool-down.
  state_->connection_closed(2, declined_at + 10 * kSecond);
  EXPECT_EQ(ask(3, kIpad, declined_at + 60 * kSecond).error(), AllowOutcome::declined());
}

TEST_F(AllowCeremonyTest, SixthRequestWithinTenMinutesWaitsForTheOldestToLeave) {
  state_->set_listening(true);
  // Five requests, 100 s apart, each prompted and then lost with its connection (no cool-down).
  for (std::uint64_t i = 0; i < 5; ++i) {
    const std::uint64_t at = kStart + i * 100 * kSecond;
    ASSERT_TRUE(ask(i + 1, kIpad, at).ok()) << i;
    ASSERT_TRUE(state_->prompt(i + 1, kCode, at));
    state_->connection_closed(i + 1, at);
  }
  EXPECT_EQ(ask(9, kIpad, kStart + 450 * kSecond).error(), AllowOutcome::cooling_down(150));
  EXPECT_EQ(ask(9, kIpad, kStart + 600 * kSecond - 1).error(), AllowOutcome::cooling_down(1));
  EXPECT_TRUE(ask(9, kIpad, kStart + 600 * kSecond).ok());
}

TEST_F(AllowCeremonyTest, AcceptedIpadEntersTheBookWithItsCleanedName) {
  state_->set_listening(true);
  const auto decision = ask_and_answer(7, kIpad, true, kStart);
  ASSERT_TRUE(decision.has_value());
  EXPECT_EQ(decision->kind, AllowPromptAnswer::Kind::Accepted);
  EXPECT_EQ(decision->connection, 7u);
  EXPECT_FALSE(decision->refusal().has_value());
  const TrustBookEntry expected{"Mina's iPad", kIpad, 0, TrustOrigin::Allowed};
  EXPECT_EQ(decision->entry, expected);
  EXPECT_EQ(store_->saves, 1);
  EXPECT_FALSE(state_->pending_allow().has_value());

  // Allowing it again finds the entry and writes nothing.
  const auto again = ask_and_answer(8, kIpad, true, kStart + 20 * kSecond);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->kind, AllowPromptAnswer::Kind::Accepted);
  EXPECT_EQ(store_->saves, 1);
}

TEST_F(AllowCeremonyTest, FailedSaveRollsTheBookBackAndConsumesTheRequest) {
  state_->set_listening(true);
  store_->save_error = TrustStoreError::store("save", -36);
  const auto failed = ask_and_answer(1, kIpad, true, kStart);
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->refusal(), AllowOutcome::storage_failed());
  EXPECT_TRUE(state_->book().entries().empty());
  EXPECT_FALSE(state_->pending_allow().has_value());
}

TEST_F(AllowCeremonyTest, BookThatFilledWhileTheUserLookedRefusesTheAcceptance) {
  state_->set_listening(true);
  for (std::uint8_t fill = 1; fill <= 7; ++fill)
    ASSERT_EQ(state_->commit_cable_pairing("other", fingerprint_of_byte(fill), false).kind,
              CablePairOutcome::Kind::Paired);
  ASSERT_TRUE(ask(1, kIpad, kStart).ok());
  ASSERT_TRUE(state_->prompt(1, kCode, kStart));
  ASSERT_EQ(state_->commit_cable_pairing("eighth", fingerprint_of_byte(8), false).kind,
            CablePairOutcome::Kind::Paired);
  const auto decision = state_->decide({1, kIpad, kCode}, true, kStart + kSecond);
  ASSERT_TRUE(decision.has_value());
  EXPECT_EQ(decision->refusal(), AllowOutcome::book_full());
  EXPECT_FALSE(state_->is_trusted(kIpad));
}

TEST_F(AllowCeremonyTest, DecisionsThatFindNoRequestChangeNothing) {
  state_->set_listening(true);
  ASSERT_TRUE(ask(1, kIpad, kStart).ok());
  EXPECT_FALSE(state_->decide({1, kIpad, kCode}, true, kStart).has_value()) << "not prompted";
  ASSERT_TRUE(state_->prompt(1, kCode, kStart));
  struct Case {
    const char* name;
    ShownAllowRequest shown;
    std::uint64_t at;
  };
  const Case cases[] = {
      {"other iPad", {1, kOtherIpad, kCode}, kStart},
      {"other connection", {2, kIpad, kCode}, kStart},
      {"other code", {1, kIpad, AllowCode{kCode.value + 1}}, kStart},
      {"too late", {1, kIpad, kCode}, kStart + 60 * kSecond},
  };
  for (const Case& c : cases)
    EXPECT_FALSE(state_->decide(c.shown, true, c.at).has_value()) << c.name;
  EXPECT_TRUE(state_->pending_allow().has_value());
  EXPECT_EQ(state_->pending_allow()->code, kCode);
}

// The user answers a prompt whose connection is gone, while the same iPad already asks again on
// a new connection: the answer must not decide the new request, whose code was never shown.
TEST_F(AllowCeremonyTest, AnswerToAGonePromptLeavesTheNewRequestAlone) {
  state_->set_listening(true);
  ASSERT_TRUE(ask(1, kIpad, kStart).ok());
  ASSERT_TRUE(state_->prompt(1, kCode, kStart));
  state_->connection_closed(1, kStart + kSecond);
  ASSERT_TRUE(ask(2, kIpad, kStart + 2 * kSecond).ok());
  const AllowCode fresh{0x11223344};
  ASSERT_TRUE(state_->prompt(2, fresh, kStart + 2 * kSecond));

  EXPECT_FALSE(state_->decide({1, kIpad, kCode}, true, kStart + 3 * kSecond).has_value());
  EXPECT_FALSE(state_->is_trusted(kIpad));
  EXPECT_TRUE(state_->decide({2, kIpad, fresh}, true, kStart + 3 * kSecond).has_value());
  EXPECT_TRUE(state_->is_trusted(kIpad));
}

TEST_F(AllowCeremonyTest, PromptBelongsToTheAskingConnectionOnce) {
  state_->set_listening(true);
  ASSERT_TRUE(ask(1, kIpad, kStart).ok());
  EXPECT_FALSE(state_->prompt(2, kCode, kStart));
  EXPECT_TRUE(state_->prompt(1, kCode, kStart));
  EXPECT_FALSE(state_->prompt(1, kCode, kStart));
}

TEST_F(AllowCeremonyTest, RequestsExpireFiveSecondsBeforeThePromptAndSixtyAfter) {
  state_->set_listening(true);
  ASSERT_TRUE(ask(1, kIpad, kStart).ok());
  EXPECT_FALSE(state_->expire_allow(kStart + 5 * kSecond - 1).has_value());
  EXPECT_EQ(state_->expire_allow(kStart + 5 * kSecond), 1u);
  // A reveal arriving later finds nothing to prompt.
  EXPECT_FALSE(state_->prompt(1, kCode, kStart + 6 * kSecond));
  EXPECT_EQ(ask(2, kOtherIpad, kStart + 6 * kSecond).error(), AllowOutcome::cooling_down(9));

  const std::uint64_t later = kStart + 20 * kSecond;
  ASSERT_TRUE(ask(2, kOtherIpad, later).ok());
  ASSERT_TRUE(state_->prompt(2, kCode, later + 4 * kSecond));
  EXPECT_FALSE(state_->expire_allow(later + 63 * kSecond).has_value());
  EXPECT_EQ(state_->expire_allow(later + 64 * kSecond), 2u);
  EXPECT_EQ(ask(3, kIpad, later + 64 * kSecond).error(), AllowOutcome::cooling_down(10));
}

TEST_F(AllowCeremonyTest, EndingsAndTheirCoolDowns) {
  state_->set_listening(true);
  // Lost before the prompt: cool-down.
  ASSERT_TRUE(ask(1, kIpad, kStart).ok());
  state_->connection_closed(2, kStart);
  EXPECT_TRUE(state_->pending_allow().has_value()) << "another connection closing";
  state_->connection_closed(1, kStart);
  EXPECT_FALSE(state_->pending_allow().has_value());
  EXPECT_EQ(ask(3, kIpad, kStart).error(), AllowOutcome::cooling_down(10));

  // Listening turned off: the request's connection is named, no cool-down.
  const std::uint64_t later = kStart + 10 * kSecond;
  ASSERT_TRUE(ask(4, kIpad, later).ok());
  EXPECT_EQ(state_->set_listening(false), 4u);
  EXPECT_EQ(state_->set_listening(false), std::nullopt);
  (void)state_->open_offer(kOwn, "PC", later);
  EXPECT_TRUE(ask(5, kIpad, later).ok());

  // The same connection asking again replaces its own request.
  EXPECT_TRUE(ask(5, kIpad, later + 1).ok());
  EXPECT_EQ(state_->pending_allow()->requested_at, later + 1);
}

TEST_F(AllowCeremonyTest, DeclinedListKeepsTheSixteenLatest) {
  state_->set_listening(true);
  std::uint64_t now = kStart;
  for (std::uint8_t fill = 1; fill <= 17; ++fill) {
    ASSERT_EQ(ask_and_answer(fill, fingerprint_of_byte(fill), false, now)->kind,
              AllowPromptAnswer::Kind::Declined);
    // Far enough apart that the request window never fills.
    now += 121 * kSecond;
  }
  EXPECT_TRUE(ask(99, fingerprint_of_byte(1), now).ok()) << "oldest dropped from the list";
  state_->connection_closed(99, now);
  EXPECT_EQ(ask(99, fingerprint_of_byte(2), now + 121 * kSecond).error(), AllowOutcome::declined());
}

TEST_F(AllowCeremonyTest, ForgetAllLeavesTheAllowCeremonyAlone) {
  state_->set_listening(true);
  ASSERT_TRUE(ask(1, kIpad, kStart).ok());
  ASSERT_TRUE(state_->forget_all().ok());
  EXPECT_TRUE(state_->listening());
  EXPECT_TRUE(state_->prompt(1, kCode, kStart));
}

}  // namespace
}  // namespace tamrin
