#include <gtest/gtest.h>

#include "core/trust/memory_trust_store.hpp"
#include "core/trust/shared_trust_state.hpp"
#include "tests/connector/host/host_fixture.hpp"

namespace tamrin::test {
namespace {

using AdmissionTest = HostTest;

const std::string kFirstShort = short_text(ipad(1).fingerprint);
const std::string kSecondShort = short_text(ipad(2).fingerprint);

TEST_F(AdmissionTest, OneIpadAtATimeOverAnyNumberOfSessions) {
  ASSERT_TRUE(connect(1, 1));
  EXPECT_TRUE(connect(2, 1)) << "the same iPad may open a second session";
  EXPECT_FALSE(connect(3, 2));
  EXPECT_EQ(take_logs(),
            (std::vector<std::string>{
                "info iPad connected over Wi-Fi: " + kFirstShort,
                "info iPad connected over Wi-Fi: " + kFirstShort,
                "warning refused " + kSecondShort + ": another iPad is using this computer",
            }));

  // Frames of the refused session are dropped.
  pen(3, 1, kContact);
  EXPECT_TRUE(sink_->calls.empty());

  // Once the first iPad is gone entirely, the second may come.
  host_->on_closed(LinkKey::wifi(1), LinkEnd{LinkEnd::PeerGoodbye{GoodbyeReason::UserDisconnect}});
  EXPECT_FALSE(connect(4, 2)) << "one session of the first iPad is still open";
  host_->on_closed(LinkKey::wifi(2), LinkEnd{LinkEnd::Local{GoodbyeReason::Shutdown}});
  EXPECT_TRUE(connect(5, 2));
  const std::vector<std::string> logs = take_logs();
  EXPECT_EQ(logs.front(), "info Wi-Fi session 1 closed: PeerGoodbye(UserDisconnect)");
  EXPECT_EQ(logs.back(), "info iPad connected over Wi-Fi: " + kSecondShort);
}

TEST_F(AdmissionTest, FifthSessionEvictsTheOldestSessionThatDoesNotControl) {
  for (std::uint64_t connection = 1; connection <= 4; ++connection) {
    ASSERT_TRUE(connect(connection, 1));
    advance_ms(10);
  }
  // Session 1 takes the pen, so the eviction passes it over.
  pen(1, 1, kHover);
  ASSERT_EQ(sink_->steps(), (std::vector<PenStep>{PenStep::Enter, PenStep::Hover}));

  EXPECT_TRUE(connect(5, 1));
  EXPECT_EQ(links_->closes(),
            (std::vector<std::pair<std::uint64_t, GoodbyeReason>>{{2, GoodbyeReason::Replaced}}));

  // The victim is forgotten at once: its frames go nowhere, even before its close comes back.
  sink_->clear();
  advance_ms(2000);
  pen(2, 1, kContact);
  EXPECT_TRUE(sink_->calls.empty());
  // The controller still draws.
  pen(1, 2, kContact);
  EXPECT_EQ(sink_->steps(), (std::vector<PenStep>{PenStep::Down}));
}

// Links the host closes itself are forgotten at once: a transport that never reports the close
// back must not keep the next iPad out.
TEST_F(AdmissionTest, LinksTheHostClosesDoNotWaitForTheCloseReport) {
  struct Case {
    const char* name;
    std::function<void(HostTest&)> close;
  };
  const Case cases[] = {
      {"idle",
       [](HostTest& t) {
         t.advance_ms(5000);
         t.host_->tick();
       }},
      {"desktop away and back",
       [](HostTest& t) {
         t.host_->suspend(AwayState::Locked);
         t.host_->resume();
       }},
  };
  for (const Case& c : cases) {
    rebuild();
    ASSERT_TRUE(connect(1, 1)) << c.name;
    c.close(*this);
    ASSERT_EQ(links_->closes().size(), 1u) << c.name;
    EXPECT_TRUE(connect(2, 2)) << c.name;
    // Whatever the old session still sends goes nowhere.
    pen(1, 1, kContact);
    EXPECT_TRUE(sink_->calls.empty()) << c.name;
  }
}

TEST_F(AdmissionTest, RefusedWhileSuspendedLeavingNoState) {
  host_->suspend(AwayState::Locked);
  take_logs();

  EXPECT_FALSE(connect(1, 1));
  EXPECT_EQ(take_logs(), (std::vector<std::string>{"info refused " + kFirstShort +
                                                   ": this computer is locked or asleep"}));
  host_->resume();
  // Nothing of the refused session remains: another iPad is admitted, and the refused
  // session's input goes nowhere.
  EXPECT_TRUE(connect(2, 2));
  pen(1, 1, kContact);
  EXPECT_TRUE(sink_->calls.empty());
}

TEST_F(AdmissionTest, ClosingTheControllerLiftsThePen) {
  ASSERT_TRUE(connect(1, 1));
  pen(1, 1, kContact);
  sink_->clear();
  host_->on_closed(LinkKey::wifi(1), LinkEnd{LinkEnd::ControlTimeout{}});
  EXPECT_EQ(sink_->calls_starting("release_pen").size(), 1u);

  // A failed lift is logged under the session's close.
  ASSERT_TRUE(connect(2, 1));
  pen(2, 1, kContact);
  sink_->failing.insert("release_pen");
  take_logs();
  host_->on_closed(LinkKey::wifi(2), LinkEnd{LinkEnd::ControlTimeout{}});
  EXPECT_EQ(take_logs(), (std::vector<std::string>{
                             "warning release (Wi-Fi session closed) had 1 failures; retried on "
                             "the next tick",
                             "info Wi-Fi session 2 closed: ControlTimeout",
                         }));
}

TEST_F(AdmissionTest, CeremonyHooksLogTheirOutcome) {
  struct Case {
    const char* name;
    std::function<void(Host&)> hook;
    std::vector<std::string> logs;
  };
  const std::vector<Case> cases = {
      {"tls refusal",
       [](Host& host) { host.on_tls_refused(ipad(1), PairRefusal::UnknownPeer); },
       {"info refused " + kFirstShort + " in TLS: UnknownPeer"}},
      {"tls refusal without a peer",
       [](Host& host) { host.on_tls_refused(std::nullopt, PairRefusal::UnknownPeer); },
       {}},
      {"tls refusal without a reason",
       [](Host& host) { host.on_tls_refused(ipad(1), std::nullopt); },
       {}},
      {"pairing accepted",
       [](Host& host) {
         host.on_pairing_result(LinkKey::wifi(1), PairOutcome::accepted({}), ipad(1));
       },
       {"info pairing with " + kFirstShort + ": paired"}},
      {"pairing refused",
       [](Host& host) {
         host.on_pairing_result(LinkKey::wifi(1), PairOutcome::wrong_code(3), ipad(2));
       },
       {"info pairing with " + kSecondShort + ": refused"}},
  };
  for (const Case& c : cases) {
    c.hook(*host_);
    EXPECT_EQ(take_logs(), c.logs) << c.name;
  }
}

// An iPad refused in TLS for want of a pairing offer: the log says what became of the offer.
TEST_F(AdmissionTest, TlsRefusalSaysWhatBecameOfTheOffer) {
  auto trust = std::make_shared<SharedTrustState>(
      TrustState::open(std::make_shared<MemoryTrustStore>()).value());
  host_->attach_trust(trust);
  const std::string line = "info refused " + kFirstShort + " in TLS: UnknownPeer (";
  host_->on_tls_refused(ipad(1), PairRefusal::UnknownPeer);
  EXPECT_EQ(take_logs(), (std::vector<std::string>{line + "no pairing offer is open)"}));

  trust->with([&](TrustState& state) { return state.open_offer(ipad(9).fingerprint, "PC", now_); });
  advance_ms(120'000);
  host_->on_tls_refused(ipad(1), PairRefusal::UnknownPeer);
  EXPECT_EQ(take_logs(),
            (std::vector<std::string>{line + "no pairing offer is open; the code expired)"}));
  // Other refusals say nothing of the offer.
  host_->on_tls_refused(ipad(1), PairRefusal::CodeMismatch);
  EXPECT_EQ(take_logs(),
            (std::vector<std::string>{"info refused " + kFirstShort + " in TLS: CodeMismatch"}));
}

TEST_F(AdmissionTest, AllowRequestsKeepTheNewestFourAndWakeTheTray) {
  int wakes = 0;
  host_->set_wake([&] { ++wakes; });
  for (std::uint32_t code = 1; code <= 5; ++code)
    host_->on_allow_request(LinkKey::wifi(code), "iPad " + std::to_string(code), code * 111,
                            ipad(1));
  EXPECT_EQ(wakes, 5);

  for (std::uint32_t code = 2; code <= 5; ++code) {
    const std::optional<AllowPrompt> prompt = host_->take_allow_request();
    ASSERT_TRUE(prompt);
    EXPECT_EQ(*prompt,
              (AllowPrompt{code, "iPad " + std::to_string(code), ipad(1).fingerprint, code * 111}));
  }
  EXPECT_FALSE(host_->take_allow_request());
}

// A prompt whose request is gone must not be shown: its answer would have nothing to decide.
TEST_F(AdmissionTest, GoneAllowRequestsLeaveTheQueue) {
  struct Case {
    const char* name;
    std::function<void(HostTest&)> after;
    bool still_queued;
  };
  const Case cases[] = {
      {"connection closed",
       [](HostTest& t) { t.host_->on_closed(LinkKey::wifi(1), LinkEnd{LinkEnd::PeerGoodbye{}}); },
       false},
      {"another connection closed",
       [](HostTest& t) { t.host_->on_closed(LinkKey::wifi(2), LinkEnd{LinkEnd::PeerGoodbye{}}); },
       true},
      {"answer time almost over", [](HostTest& t) { t.advance_ms(59'999); }, true},
      {"answer time over", [](HostTest& t) { t.advance_ms(60'000); }, false},
  };
  for (const Case& c : cases) {
    rebuild();
    host_->on_allow_request(LinkKey::wifi(1), "iPad", 0x0A1B2C3D, ipad(1));
    c.after(*this);
    EXPECT_EQ(host_->take_allow_request().has_value(), c.still_queued) << c.name;
  }
}

}  // namespace
}  // namespace tamrin::test
