// The tray driver's answers to commands, on a real host and trust state over a store that can be
// made to fail: the failures and edge cases that the end-to-end run on the terminal cannot reach.
#include "connector/tray/tray_commands.hpp"

#include <gtest/gtest.h>

#include <asio.hpp>
#include <memory>
#include <utility>
#include <vector>

#include "core/trust/credential_trust_store.hpp"
#include "tests/connector/host/host_fixture.hpp"
#include "tests/support/fake_ink_platform.hpp"
#include "tests/support/faulty_credential_vault.hpp"

namespace tamrin::test {
namespace {

constexpr std::int32_t kAccessDenied = static_cast<std::int32_t>(0x80070005);

class TrayCommandsTest : public HostTest {
 protected:
  TrayCommandsTest() {
    auto opened = TrustState::open(std::make_shared<CredentialTrustStore>(vault_));
    trust_ = std::make_shared<SharedTrustState>(std::move(opened).value());
    auto identity = fresh_identity("Studio PC");
    identity_ = std::make_shared<const LinkIdentity>(std::move(identity).value());
    context_.host = host_shared_;
    context_.trust = trust_;
    context_.identity = identity_;
    context_.display_name = "Studio PC";
    context_.send_allow_verdict = [this](std::uint64_t connection, AllowVerdict verdict) {
      verdicts_.emplace_back(connection, std::move(verdict));
    };
    context_.ink = &ink_;
    context_.asleep = std::make_shared<std::atomic<bool>>(false);
    context_.executor = io_.get_executor();
    context_.clock = [this] { return now_; };
    context_.pairing_shown = [this] { ++pairing_shown_; };
  }

  TrayReply handle(TrayCommand command) { return handle_tray_command(context_, command); }

  // An iPad on connection 7 asks to be allowed while the computer listens.
  void ipad_asks() {
    ASSERT_TRUE(trust_->with([&](TrustState& state) {
      return state.take_request(7, ipad(3).fingerprint, "Pad C", now_).ok();
    }));
  }

  FaultyCredentialVault vault_;
  std::shared_ptr<SharedTrustState> trust_;
  std::shared_ptr<const LinkIdentity> identity_;
  // The fixture's host, shared as the driver shares it.
  std::shared_ptr<Host> host_shared_{host_.get(), [](Host*) {}};
  FakeInkPlatform ink_{{2560, 1440}, std::nullopt};
  asio::io_context io_;
  std::vector<std::pair<std::uint64_t, AllowVerdict>> verdicts_;
  TrayContext context_;
  int pairing_shown_ = 0;
};

// The firewall hint watches what follows an offer or an allow wait, the two moments an iPad
// should reach the computer.
TEST_F(TrayCommandsTest, OffersAndAllowWaitsStartTheFirewallWatch) {
  struct Case {
    TrayCommand command;
    int shown;
  };
  for (const Case& c : {Case{TrayCommand::PairWithCode, 1}, Case{TrayCommand::AllowAsker, 1},
                        Case{TrayCommand::PairOnCable, 0}, Case{TrayCommand::ForgetAll, 0},
                        Case{TrayCommand::Wake, 0}}) {
    SCOPED_TRACE(static_cast<int>(c.command));
    pairing_shown_ = 0;
    handle(c.command);
    EXPECT_EQ(pairing_shown_, c.shown);
  }
}

TEST_F(TrayCommandsTest, PairWithCodeShowsTheCodeAndOffersTheQrText) {
  const TrayReply reply = handle(TrayCommand::PairWithCode);
  ASSERT_EQ(reply.kind, TrayReply::Kind::Info);
  const std::string prefix =
      "On the iPad, open Vellamo, choose this computer (\"Studio PC\") and enter this code:\n\n";
  ASSERT_EQ(reply.text.rfind(prefix, 0), 0u) << reply.text;
  const std::string code = reply.text.substr(prefix.size(), 11);
  EXPECT_EQ(reply.text, prefix + code + "\n\nThe code works for 2 minutes.");
  ASSERT_TRUE(reply.qr.has_value());
  EXPECT_EQ(reply.qr->rfind("LINTRA-PAIR:", 0), 0u);
}

TEST_F(TrayCommandsTest, StoppingToWaitTellsAnAskingIpadNotListening) {
  const TrayReply reply = handle(TrayCommand::AllowAsker);
  ASSERT_EQ(reply.kind, TrayReply::Kind::InfoThen);
  EXPECT_EQ(reply.text,
            "Waiting for an iPad to ask. On the iPad, choose \"Studio PC\" and tap Connect.\n\n"
            "Press OK to stop waiting.");
  ipad_asks();
  reply.then();
  ASSERT_EQ(verdicts_.size(), 1u);
  EXPECT_EQ(verdicts_[0].first, 7u);
  const auto* refused = std::get_if<AllowVerdict::Refused>(&verdicts_[0].second.value);
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->outcome, AllowOutcome::not_listening());
  EXPECT_FALSE(trust_->with([](TrustState& state) { return state.listening(); }));

  // With nobody asking, stopping tells nobody.
  verdicts_.clear();
  handle(TrayCommand::AllowAsker).then();
  EXPECT_TRUE(verdicts_.empty());
}

TEST_F(TrayCommandsTest, WakeWithoutAnAskingIpadShowsNothing) {
  EXPECT_EQ(handle(TrayCommand::Wake).kind, TrayReply::Kind::None);
}

TEST_F(TrayCommandsTest, ForgetAllAsksAndReportsAStoreThatFails) {
  ASSERT_EQ(trust_->with([](TrustState& state) {
    return state.commit_cable_pairing("Pad A", ipad(1).fingerprint, false).kind;
  }),
            CablePairOutcome::Kind::Paired);
  const TrayReply reply = handle(TrayCommand::ForgetAll);
  ASSERT_EQ(reply.kind, TrayReply::Kind::Ask);
  EXPECT_EQ(reply.text, "Forget every paired iPad? Each one must pair again.");

  EXPECT_EQ(reply.answer(false), std::nullopt);
  vault_.delete_failure = kAccessDenied;
  EXPECT_EQ(reply.answer(true), "Could not forget the iPads.");
  EXPECT_TRUE(trust_->with([](TrustState& state) { return state.is_trusted(ipad(1).fingerprint); }))
      << "a store that could not forget keeps the book";
  vault_.delete_failure.reset();
  EXPECT_EQ(reply.answer(true), std::nullopt);
  EXPECT_FALSE(
      trust_->with([](TrustState& state) { return state.is_trusted(ipad(1).fingerprint); }));
}

TEST_F(TrayCommandsTest, SuspendGoesThroughTheRuntimeAndResumeLeavesTheHostToTheWatch) {
  int readvertised = 0;
  context_.network_changed = [&] { ++readvertised; };
  EXPECT_EQ(handle(TrayCommand::Suspended).kind, TrayReply::Kind::None);
  EXPECT_TRUE(context_.asleep->load());
  // The host is suspended off the tray's thread.
  EXPECT_FALSE(host_->suspended());
  io_.run();
  EXPECT_TRUE(host_->suspended());

  handle(TrayCommand::Resumed);
  EXPECT_FALSE(context_.asleep->load());
  // The desktop watch resumes the host when it finds the desktop back.
  EXPECT_TRUE(host_->suspended());
  // The advertisement named the addresses before the sleep: it is made anew.
  EXPECT_EQ(readvertised, 1);
}

TEST_F(TrayCommandsTest, DisplayChangeReadsTheScreenAgain) {
  ASSERT_TRUE(connect(1, 1));
  pen(1, 1, kContact);
  sink_->clear();
  // Windows has cancelled the contact by the time the tray hears of the change.
  sink_->contract.cancel_contacts();
  EXPECT_EQ(handle(TrayCommand::DisplayChanged).kind, TrayReply::Kind::None);
  EXPECT_EQ(sink_->calls, std::vector<std::string>{"contacts_cancelled"});

  // No display: nothing happens.
  FakeInkPlatform no_display{{0, 0}, std::nullopt};
  context_.ink = &no_display;
  pen(1, 2, kContact);
  sink_->clear();
  handle(TrayCommand::DisplayChanged);
  EXPECT_TRUE(sink_->calls.empty());
}

TEST_F(TrayCommandsTest, QuitReleasesHeldInput) {
  ASSERT_TRUE(connect(1, 1));
  pen(1, 1, kContact);
  sink_->clear();
  EXPECT_EQ(handle(TrayCommand::Quit).kind, TrayReply::Kind::None);
  EXPECT_EQ(sink_->calls_starting("release_pen").size(), 1u);
}

}  // namespace
}  // namespace tamrin::test
