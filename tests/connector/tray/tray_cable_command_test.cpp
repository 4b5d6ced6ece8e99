// "Pair the iPad on the USB cable..." on a host with a scripted iPad on the cable: the question
// with the code both screens show, and every answer the user can get.
#include <gtest/gtest.h>

#include <memory>

#include "connector/tray/tray_commands.hpp"
#include "core/pairing/cable_code.hpp"
#include "core/trust/credential_trust_store.hpp"
#include "tests/connector/host/usb_host_fixture.hpp"
#include "tests/support/faulty_credential_vault.hpp"

namespace tamrin::test {
namespace {

// The one cable link each test opens its scripted iPad on.
constexpr UsbLinkId kCable{3, 1};

// Calls handle_tray_command on a TrayContext built from the USB host fixture's host, trust state
// and identity, so each reply's answer acts on that same host.
class TrayCableCommandTest : public UsbHostTest {
 protected:
  TrayCableCommandTest() {
    // The no-op deleter lends the fixture's host to the context; the fixture keeps owning and
    // destroying it.
    context_.host = std::shared_ptr<Host>(host_.get(), [](Host*) {});
    context_.trust = trust_;
    context_.identity = identity_;
    context_.display_name = "Desk PC";
    // The context reads the fixture's now_, so advance_ms below moves the time the answer is
    // judged at.
    context_.clock = [this] { return now_; };
  }

  TrayReply pair_on_cable() { return handle_tray_command(context_, TrayCommand::PairOnCable); }

  TrayContext context_;
};

TEST_F(TrayCableCommandTest, NoIpadWaiting) {
  const TrayReply reply = pair_on_cable();
  EXPECT_EQ(reply.kind, TrayReply::Kind::Info);
  EXPECT_EQ(reply.text,
            "No iPad is waiting on the USB cable. Connect it and open Vellamo on the iPad.");
}

TEST_F(TrayCableCommandTest, YesPairsTheIpadShownWithItsCode) {
  CableIpad ipad(kCable, "Cable iPad", 0x31);
  open(ipad);
  const TrayReply reply = pair_on_cable();
  ASSERT_EQ(reply.kind, TrayReply::Kind::Ask);
  EXPECT_EQ(reply.text,
            "Pair \"Cable iPad\" on the USB cable?\n\nPair only if the iPad shows the same "
            "code:\n\n" +
                *cable_code(identity_->fingerprint.bytes, ipad.peer.fingerprint.bytes));

  // No leaves the request waiting.
  EXPECT_EQ(reply.answer(false), std::nullopt);
  // After No, the host still holds the cable request, so a later Yes can still pair.
  EXPECT_TRUE(host_->cable_prompt());
  EXPECT_EQ(reply.answer(true), "Paired \"Cable iPad\".");
  EXPECT_TRUE(
      trust_->with([&](TrustState& state) { return state.is_trusted(ipad.peer.fingerprint); }));
  // Asked again, the request is gone.
  EXPECT_EQ(reply.answer(true), "The iPad on the cable is no longer waiting.");
}

TEST_F(TrayCableCommandTest, AnswerAfterTheDeadlinePairsNothing) {
  CableIpad ipad(kCable, "Cable iPad", 0x31);
  open(ipad);
  const TrayReply reply = pair_on_cable();
  ASSERT_EQ(reply.kind, TrayReply::Kind::Ask);
  // Moves the fixture clock 121 000 ms so the answer comes past the request's deadline; the empty
  // book shows nothing was saved.
  advance_ms(121'000);
  EXPECT_EQ(reply.answer(true), "The iPad on the cable is no longer waiting.");
  EXPECT_TRUE(trust_->with([](TrustState& state) { return state.book().entries().empty(); }));
}

TEST_F(TrayCableCommandTest, StoreThatCannotSaveIsReportedWithoutItsError) {
  FaultyCredentialVault vault;
  // Trust state rebuilt over a vault that can be made to fail; the host and the context are both
  // switched to it, or the answer would save elsewhere.
  trust_ = std::make_shared<SharedTrustState>(
      TrustState::open(std::make_shared<CredentialTrustStore>(vault)).value());
  host_->attach_trust(trust_);
  context_.trust = trust_;
  CableIpad ipad(kCable, "Cable iPad", 0x31);
  open(ipad);
  const TrayReply reply = pair_on_cable();
  ASSERT_EQ(reply.kind, TrayReply::Kind::Ask);

  // The write failure is set only after the question is asked, so it hits the save that Yes makes.
  vault.write_failure = static_cast<std::int32_t>(0x80070005);
  // Drains the earlier logs, so the last line below comes from this answer.
  take_logs();
  EXPECT_EQ(reply.answer(true), "Could not save the pairing.");
  EXPECT_FALSE(
      trust_->with([&](TrustState& state) { return state.is_trusted(ipad.peer.fingerprint); }));
  // The store's error goes to the log only.
  const std::vector<std::string> logs = take_logs();
  ASSERT_FALSE(logs.empty());
  EXPECT_EQ(logs.back().rfind("warning cable pairing not saved: ", 0), 0u) << logs.back();
}

}  // namespace
}  // namespace tamrin::test
