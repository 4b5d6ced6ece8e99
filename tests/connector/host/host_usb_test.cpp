#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/frames/front_app_frame.hpp"
#include "core/pairing/cable_code.hpp"
#include "tests/connector/host/usb_host_fixture.hpp"

namespace tamrin::test {
namespace {

using HostUsbTest = UsbHostTest;

constexpr UsbLinkId kCable{3, 1};

std::string up_line(const UsbLinkId& link) {
  return "info USB: " + display_text(link) + " is up; verifying the iPad's identity";
}

std::string connected_line(const CableIpad& ipad) {
  return "info iPad connected over USB: " + short_text(ipad.peer.fingerprint) +
         " (identity verified)";
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST_F(HostUsbTest, PairedIpadIsAdmittedDrawsAndGetsSealedAnswers) {
  CableIpad ipad(kCable, "Cable iPad", 0x31);
  pair(ipad);
  open(ipad);

  EXPECT_EQ(take_logs(), (std::vector<std::string>{up_line(kCable), connected_line(ipad)}));
  EXPECT_EQ(ipad.verdicts_received, (std::vector<std::uint8_t>{0}));
  EXPECT_FALSE(ipad.failure);

  ipad_sends(ipad, pen_sample(1, kHover));
  ipad_sends(ipad, pen_sample(2, kContact));
  EXPECT_EQ(sink_->steps(), (std::vector<PenStep>{PenStep::Enter, PenStep::Hover, PenStep::Down}));

  // The display reply travels back sealed, in the connector's sequence.
  ipad_sends(ipad, display_geometry({}));
  ASSERT_EQ(ipad.data_received.size(), 1u);
  EXPECT_EQ(ipad.data_received[0][0], 'T');
  EXPECT_FALSE(ipad.failure);
  EXPECT_TRUE(endings(kCable).empty());
}

// A Wi-Fi sender that lets another worker's step run while the host hands it a close: the moment
// after one step has let go of the host lock.
class InterleavingLinks final : public LinkSender {
 public:
  void send_command(const LinkKey&, Bytes) override {}
  void try_again() override {}
  void close(const LinkKey&, GoodbyeReason) override {
    if (std::function<void()> step = std::exchange(during_close, nullptr))
      step();
  }

  std::function<void()> during_close;
};

TEST_F(HostUsbTest, RecordsSealedByTwoWorkersLeaveInTheirSequence) {
  CableIpad ipad(kCable, "Cable iPad", 0x31);
  pair(ipad);
  open(ipad);
  auto links = std::make_shared<InterleavingLinks>();
  host_->attach_links(links);
  // The same iPad is on Wi-Fi too; that session stays silent, so the tick closes it.
  PeerCertificate same;
  same.name = ipad.peer.name;
  same.fingerprint = ipad.peer.fingerprint;
  ASSERT_TRUE(host_->on_connected(LinkKey::wifi(1), same));
  ipad_sends(ipad, text_frame("hi", 4));
  // The text cannot be typed: the next tick answers it as dropped.
  host_->typing_step(false);
  advance_ms(5'100);

  // The tick (host worker) answers; while it closes the idle session, a frame from the cable
  // (links worker) is answered next. Both are sealed on the cable links' worker, in that order.
  links->during_close = [&] { ipad_sends(ipad, display_geometry({})); };
  tick();
  deliver();
  EXPECT_FALSE(links->during_close) << "the tick closed no Wi-Fi session";
  EXPECT_FALSE(ipad.failure) << debug_text(*ipad.failure);
  ASSERT_EQ(ipad.data_received.size(), 3u);
  EXPECT_EQ(ipad.data_received[1], encode_text_answer(TextAnswerCode::Dropped, 4));
  EXPECT_EQ(ipad.data_received[2][0], 'T');
  EXPECT_TRUE(endings(kCable).empty());
}

// A Send the manager's queue has no room for leaves a gap in the link's sequence: the link is
// forgotten at once and closed, which always finds room.
TEST_F(HostUsbTest, SendTheQueueTurnsAwayClosesTheLink) {
  CableIpad ipad(kCable, "Cable iPad", 0x31);
  pair(ipad);
  open(ipad);
  ipad_sends(ipad, pen_sample(1, kContact));
  take_logs();

  send_room = 0;
  ipad_sends(ipad, display_geometry({}));
  const std::string text = "a record for the iPad could not be queued";
  EXPECT_EQ(endings(kCable), (std::vector<std::string>{"close " + text}));
  EXPECT_EQ(usb_->sends_dropped(), 1u);
  EXPECT_TRUE(contains(take_logs(), "warning USB: " + display_text(kCable) + " closed: " + text));
  EXPECT_EQ(sink_->calls_starting("release_pen").size(), 1u);

  sink_->clear();
  send_room = SIZE_MAX;
  ipad_sends(ipad, pen_sample(2, kContact));
  EXPECT_TRUE(sink_->calls.empty());
  EXPECT_TRUE(connect(1, 4)) << "another iPad may use Wi-Fi now";
}

// A trust store whose writes, once it is made slow, wait until the test lets them go, as a
// credential store busy with something else does.
class SlowTrustStore final : public TrustStore {
 public:
  Result<std::optional<TrustBook>, TrustStoreError> load() override {
    return std::optional<TrustBook>{};
  }
  Result<void, TrustStoreError> save(const TrustBook&) override {
    std::unique_lock lock(mutex_);
    if (!slow_)
      return {};
    saving_ = true;
    changed_.notify_all();
    // Patience only for a host that waits for the write: then the test fails after this long.
    changed_.wait_for(lock, std::chrono::seconds(10), [this] { return released_; });
    saving_ = false;
    return {};
  }
  Result<void, TrustStoreError> clear() override { return {}; }

  void make_slow() {
    std::lock_guard lock(mutex_);
    slow_ = true;
  }
  void wait_until_saving() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return saving_; });
  }
  // Lets the write finish; false when it had given up waiting already.
  bool release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
    return saving_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool slow_ = false;
  bool saving_ = false;
  bool released_ = false;
};

// A proven cable link's frames need nothing from the trust book, so a slow write to the trust
// store (the tray pairing another iPad) holds up no pen sample on the cable.
TEST_F(HostUsbTest, PenSamplesOnTheCableDoNotWaitForTheTrustStore) {
  auto store = std::make_shared<SlowTrustStore>();
  trust_ = std::make_shared<SharedTrustState>(TrustState::open(store).value());
  host_->attach_trust(trust_);
  start_sessions(identity_);
  CableIpad cable(kCable, "Cable iPad", 0x31);
  pair(cable);
  open(cable);
  ipad_sends(cable, pen_sample(1, kHover));

  store->make_slow();
  std::thread tray([&] {
    trust_->with([](TrustState& state) {
      return state.commit_cable_pairing("Other iPad", ipad(4).fingerprint, false);
    });
  });
  store->wait_until_saving();
  ipad_sends(cable, pen_sample(2, kContact));
  const bool during_the_write = store->release();
  tray.join();
  EXPECT_TRUE(during_the_write) << "the pen sample waited for the trust store";
  EXPECT_EQ(sink_->steps(), (std::vector<PenStep>{PenStep::Enter, PenStep::Hover, PenStep::Down}));
}

TEST_F(HostUsbTest, CableIpadTakesOverFromAnotherIpadsWifiSessions) {
  // All four places are taken, so the cable link's admission also evicts one of them.
  for (std::uint64_t connection = 1; connection <= 4; ++connection)
    ASSERT_TRUE(connect(connection, 7));
  pen(1, 1, kContact);
  CableIpad ipad(kCable, "Cable iPad", 0x31);
  pair(ipad);
  take_logs();

  opened(ipad);
  // Until its identity is known, the cable iPad keeps other iPads off Wi-Fi.
  EXPECT_FALSE(connect(5, 8));
  payload_from(ipad, ipad.session.hello());

  auto closes = links_->closes();
  std::sort(closes.begin(), closes.end());
  // Each told once.
  EXPECT_EQ(closes,
            (std::vector<std::pair<std::uint64_t, GoodbyeReason>>{{1, GoodbyeReason::Replaced},
                                                                  {2, GoodbyeReason::Replaced},
                                                                  {3, GoodbyeReason::Replaced},
                                                                  {4, GoodbyeReason::Replaced}}));
  EXPECT_TRUE(contains(take_logs(), connected_line(ipad)));
  // The Wi-Fi iPad's pen was let go with its session.
  EXPECT_EQ(sink_->calls_starting("release_pen").size(), 1u);

  sink_->clear();
  ipad_sends(ipad, pen_sample(1, kContact));
  EXPECT_EQ(sink_->steps(), (std::vector<PenStep>{PenStep::Enter, PenStep::Down}));
  // The taken-over sessions are forgotten: their frames go nowhere.
  sink_->clear();
  pen(2, 5, kContact);
  EXPECT_TRUE(sink_->calls.empty());
}

TEST_F(HostUsbTest, TheSameIpadKeepsItsWifiSessionBesideTheCable) {
  CableIpad ipad(kCable, "Cable iPad", 0x31);
  pair(ipad);
  PeerCertificate same;
  same.name = ipad.peer.name;
  same.fingerprint = ipad.peer.fingerprint;
  ASSERT_TRUE(host_->on_connected(LinkKey::wifi(1), same));
  open(ipad);
  EXPECT_TRUE(links_->closes().empty());
}

// Once the cable iPad has proven who it is, the same iPad is welcome on Wi-Fi while the verdicts
// are not both 0 yet (cable pairing, or an iPad that forgot this computer); another iPad is not.
TEST_F(HostUsbTest, AuthenticatedCableIpadMayAlsoUseWifi) {
  struct Case {
    std::string name;
    bool paired_here;
    std::uint8_t ipad_verdict;
  };
  const std::vector<Case> cases = {
      {"pairing on the cable", false, 1},
      {"the iPad forgot this computer", true, 1},
      {"paired here only on the iPad", false, 0},
  };
  for (const Case& c : cases) {
    rebuild_with({});
    CableIpad cable(kCable, "Cable iPad", 0x31);
    cable.verdict = c.ipad_verdict;
    if (c.paired_here)
      pair(cable);
    open(cable);
    ASSERT_TRUE(endings(kCable).empty()) << c.name;
    take_logs();
    PeerCertificate same;
    same.name = cable.peer.name;
    same.fingerprint = cable.peer.fingerprint;
    EXPECT_TRUE(host_->on_connected(LinkKey::wifi(1), same)) << c.name;
    EXPECT_FALSE(connect(2, 4)) << c.name;
    EXPECT_EQ(take_logs(), (std::vector<std::string>{
                               "info iPad connected over Wi-Fi: " + short_text(same.fingerprint),
                               "warning refused " + short_text(ipad(4).fingerprint) +
                                   ": another iPad is using this computer"}))
        << c.name;
    EXPECT_TRUE(links_->closes().empty()) << c.name;
  }
}

// Closing a proven cable link while the desktop is away would only have the manager connect
// again and both sides prove themselves again, several times a second until the desktop is back.
// The link waits, open, its input dropped, and is admitted when the desktop returns.
TEST_F(HostUsbTest, ProvenIpadWaitsWhileSuspendedAndDrawsOnResume) {
  host_->suspend(AwayState::Locked);
  CableIpad ipad(kCable, "Cable iPad", 0x31);
  pair(ipad);
  take_logs();
  open(ipad);
  EXPECT_EQ(take_logs(), (std::vector<std::string>{up_line(kCable),
                                                   "info USB: " + display_text(kCable) +
                                                       " is kept waiting: this computer is locked "
                                                       "or asleep"}));
  EXPECT_TRUE(endings(kCable).empty());
  ipad_sends(ipad, pen_sample(1, kContact));
  advance_ms(60'000);
  tick();
  EXPECT_TRUE(sink_->calls.empty());
  EXPECT_TRUE(endings(kCable).empty());
  EXPECT_FALSE(connect(1, 4)) << "another iPad stays out";

  host_->resume();
  EXPECT_TRUE(contains(take_logs(), connected_line(ipad)));
  ipad_sends(ipad, pen_sample(2, kContact));
  EXPECT_EQ(sink_->steps(), (std::vector<PenStep>{PenStep::Enter, PenStep::Down}));
  EXPECT_FALSE(ipad.failure);
  EXPECT_TRUE(endings(kCable).empty());
}

TEST_F(HostUsbTest, ProvenIpadIsRefusedAtTheLimit) {
  HostConfig config;
  config.arbiter.max_links = 1;
  rebuild_with(config);
  // The only place is held by a Wi-Fi controller, so nothing can go.
  ASSERT_TRUE(connect(1, 9));
  pen(1, 1, kHover);
  CableIpad cable(kCable, "Cable iPad", 0x31);
  pair(cable);
  take_logs();
  open(cable);
  EXPECT_TRUE(contains(
      take_logs(), "warning USB: " + display_text(kCable) + " refused: connection limit reached"));
  EXPECT_EQ(endings(kCable), (std::vector<std::string>{"close closed by this computer"}));
  // Forgotten: what it sends now reaches nothing.
  sink_->clear();
  ipad_sends(cable, pen_sample(1, kContact));
  EXPECT_TRUE(sink_->steps().empty());
}

TEST_F(HostUsbTest, UnpairedIpadBecomesACableRequestAndDrawsOnceCommitted) {
  CableIpad ipad(kCable, "Cable iPad", 0x31);
  open(ipad);
  EXPECT_EQ(take_logs(),
            (std::vector<std::string>{up_line(kCable),
                                      "info USB: the iPad has not paired this computer yet"}));
  EXPECT_EQ(ipad.verdicts_received, (std::vector<std::uint8_t>{1}));

  const std::optional<CablePrompt> prompt = host_->cable_prompt();
  ASSERT_TRUE(prompt);
  EXPECT_EQ(prompt->request.name, "Cable iPad");
  EXPECT_EQ(prompt->request.link, kCable);
  EXPECT_EQ(prompt->code, cable_code(identity_->fingerprint.bytes, ipad.peer.fingerprint.bytes));
  EXPECT_TRUE(host_->cable_prompt()) << "reading the request leaves it in place";

  const std::optional<CablePairOutcome> outcome = host_->commit_cable_request(*prompt);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->kind, CablePairOutcome::Kind::Paired);
  EXPECT_FALSE(host_->cable_prompt()) << "the request is consumed";

  // The next tick finds the iPad in the book and raises the verdict.
  advance_ms(100);
  tick();
  deliver();
  EXPECT_EQ(ipad.verdicts_received, (std::vector<std::uint8_t>{1, 0}));
  EXPECT_TRUE(contains(take_logs(), connected_line(ipad)));
  ipad_sends(ipad, pen_sample(1, kContact));
  EXPECT_EQ(sink_->steps(), (std::vector<PenStep>{PenStep::Enter, PenStep::Down}));
}

TEST_F(HostUsbTest, CommitNeedsTheShownIpadBeforeItsDeadline) {
  CableIpad first(kCable, "Cable iPad", 0x31);
  open(first);
  const CablePrompt prompt = host_->cable_prompt().value();

  CablePrompt other = prompt;
  other.request.fingerprint = ipad(5).fingerprint;
  EXPECT_FALSE(host_->commit_cable_request(other)) << "another iPad's code was compared";
  const std::optional<CablePrompt> still = host_->cable_prompt();
  ASSERT_TRUE(still) << "the asking iPad keeps its request for an answer of its own";
  EXPECT_EQ(still->request.fingerprint, prompt.request.fingerprint);

  // The user answers too late.
  advance_ms(121'000);
  EXPECT_FALSE(host_->cable_prompt());
  EXPECT_FALSE(host_->commit_cable_request(prompt));
  EXPECT_TRUE(trust_->with([](TrustState& state) { return state.book().entries().empty(); }));
}

TEST_F(HostUsbTest, DataBeforeBothVerdictsAreZeroClosesTheLink) {
  CableIpad ipad(kCable, "Cable iPad", 0x31);
  open(ipad);
  take_logs();
  ipad_sends(ipad, pen_sample(1, kContact));
  EXPECT_EQ(take_logs(), (std::vector<std::string>{"warning USB: " + display_text(kCable) +
                                                   " closed: InputBeforeProof"}));
  EXPECT_EQ(endings(kCable), (std::vector<std::string>{"refuse identity proof failed"}));
  EXPECT_TRUE(sink_->calls.empty());
}

// Without the warning, all the user would see is the link closing every 120 s.
TEST_F(HostUsbTest, IpadThatForgotThisComputerIsToldAboutInTheLog) {
  CableIpad ipad(kCable, "Cable iPad", 0x31);
  ipad.verdict = 1;
  pair(ipad);
  open(ipad);
  EXPECT_EQ(take_logs(),
            (std::vector<std::string>{
                up_line(kCable),
                "warning USB: the iPad " + short_text(ipad.peer.fingerprint) + " on " +
                    display_text(kCable) +
                    " no longer knows this computer; to use it again, choose \"Pair an iPad with "
                    "a code...\" and enter the code on the iPad"}));
  // Not while the two are pairing on the cable, where the iPad's verdict 1 is expected.
  CableIpad other(UsbLinkId{4, 2}, "Other iPad", 0x32);
  other.verdict = 1;
  open(other);
  EXPECT_EQ(take_logs(),
            (std::vector<std::string>{up_line(UsbLinkId{4, 2}),
                                      "info USB: the iPad has not paired this computer yet"}));
}

TEST_F(HostUsbTest, TimersEndLinksThatAreNotProvenPairedOrStillTrusted) {
  struct Case {
    std::string name;
    // Sets the link up and returns how long the link may still live; 0: no longer than a tick.
    std::function<std::uint64_t(UsbHostTest&, CableIpad&)> setup;
    std::string reason;
    std::string ending;
  };
  const std::vector<Case> cases = {
      {"no proof in 5 s",
       [](UsbHostTest& t, CableIpad& ipad) {
         t.opened(ipad);
         return UsbLinkSession::kProofTime;
       },
       "Auth(Timeout)", "refuse identity proof failed"},
      {"not paired in 120 s",
       [](UsbHostTest& t, CableIpad& ipad) {
         t.open(ipad);
         return UsbLinkSession::kPairingTime;
       },
       "Auth(PairingTimedOut)", "close closed by this computer"},
      {"iPad has not paired back in 120 s",
       [](UsbHostTest& t, CableIpad& ipad) {
         ipad.verdict = 1;
         t.pair(ipad);
         t.open(ipad);
         return UsbLinkSession::kPairingTime;
       },
       "Auth(PairingTimedOut)", "close closed by this computer"},
      {"revoked",
       [](UsbHostTest& t, CableIpad& ipad) {
         t.pair(ipad);
         t.open(ipad);
         t.ipad_sends(ipad, pen_sample(1, kContact));
         t.ipad_sends(ipad, space_hold(true));
         EXPECT_TRUE(t.trust_->with([](TrustState& state) { return state.forget_all().ok(); }));
         // No grace: the next tick ends it.
         return std::uint64_t{0};
       },
       "Auth(Revoked)", "close closed by this computer"},
  };
  for (const Case& c : cases) {
    rebuild_with({});
    CableIpad ipad(kCable, "Cable iPad", 0x31);
    const std::uint64_t wait = c.setup(*this, ipad);
    take_logs();
    if (wait > 0) {
      // Just before the limit nothing happens.
      advance_ms(wait / 1'000'000 - 1);
      tick();
      EXPECT_TRUE(endings(kCable).empty()) << c.name;
    }
    advance_ms(1);
    tick();
    const std::vector<std::string> logs = take_logs();
    EXPECT_TRUE(contains(logs, "warning USB: " + display_text(kCable) + " closed: " + c.reason))
        << c.name;
    EXPECT_EQ(endings(kCable), (std::vector<std::string>{c.ending})) << c.name;
  }
  // The revoked iPad's pen and space bar were let go.
  EXPECT_EQ(sink_->calls_starting("release_pen").size(), 1u);
  EXPECT_EQ(sink_->calls_starting("release_keys").size(), 1u);
}

// Records that break the sequence or the tag close the link and let go of what it held.
TEST_F(HostUsbTest, BadRecordsCloseTheLinkWithNothingLeftHeld) {
  struct Case {
    std::string name;
    // From the first record delivered and one sealed a place ahead of the next expected.
    std::function<Bytes(const Bytes& first, const Bytes& ahead)> bad;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"replay", [](const Bytes& first, const Bytes&) { return first; }, "Auth(Sequence)"},
      {"reorder", [](const Bytes&, const Bytes& ahead) { return ahead; }, "Auth(Sequence)"},
      {"bit flip",
       [](const Bytes& first, const Bytes&) {
         Bytes flipped = first;
         flipped[6] ^= 0x01;
         return flipped;
       },
       "Auth(BadTag)"},
  };
  for (const Case& c : cases) {
    rebuild_with({});
    CableIpad ipad(kCable, "Cable iPad", 0x31);
    pair(ipad);
    open(ipad);
    const Bytes first = ipad.session.seal(pen_sample(1, kContact)).value();
    payload_from(ipad, first);
    ipad_sends(ipad, space_hold(true));
    ASSERT_EQ(sink_->steps(), (std::vector<PenStep>{PenStep::Enter, PenStep::Down})) << c.name;
    const Bytes next = ipad.session.seal(pen_sample(2, kContact)).value();
    const Bytes bad = c.bad(first, ipad.session.seal(pen_sample(3, kContact)).value());
    take_logs();

    payload_from(ipad, bad);
    EXPECT_EQ(take_logs(), (std::vector<std::string>{"warning USB: " + display_text(kCable) +
                                                     " closed: " + c.reason}))
        << c.name;
    EXPECT_EQ(endings(kCable), (std::vector<std::string>{"refuse identity proof failed"}))
        << c.name;
    EXPECT_EQ(sink_->calls_starting("release_pen").size(), 1u) << c.name;
    EXPECT_EQ(sink_->calls_starting("release_keys").size(), 1u) << c.name;
    // Nothing more gets through, not even a sound record.
    sink_->clear();
    payload_from(ipad, next);
    EXPECT_TRUE(sink_->calls.empty()) << c.name;
  }
}

TEST_F(HostUsbTest, ClosedLinkIsForgottenAndItsInputReleased) {
  CableIpad ipad(kCable, "Cable iPad", 0x31);
  pair(ipad);
  open(ipad);
  ipad_sends(ipad, pen_sample(1, kContact));
  take_logs();
  usb_event({UsbEvent::Closed{kCable, "cable detached"}});
  EXPECT_EQ(take_logs(), (std::vector<std::string>{"info USB: " + display_text(kCable) +
                                                   " closed: cable detached"}));
  EXPECT_EQ(sink_->calls_starting("release_pen").size(), 1u);
  // Another iPad may use Wi-Fi now.
  EXPECT_TRUE(connect(1, 4));
}

TEST_F(HostUsbTest, SuspendTellsTheCableIpadWhyAndClosesIt) {
  CableIpad ipad(kCable, "Cable iPad", 0x31);
  pair(ipad);
  open(ipad);
  ipad_sends(ipad, away_watch());
  host_->suspend(AwayState::Locked);
  deliver();
  ASSERT_EQ(ipad.data_received.size(), 1u);
  EXPECT_EQ(ipad.data_received[0][0], 'B');
  EXPECT_FALSE(ipad.failure);
  EXPECT_EQ(endings(kCable), (std::vector<std::string>{"close closed by this computer"}));
}

TEST_F(HostUsbTest, UsbmuxdDownForLongWarnsOnceThenStaysQuiet) {
  const auto failed = [&](bool retrying) {
    usb_event({UsbEvent::ListenFailed{"cannot reach usbmuxd", retrying}});
  };
  const std::string line = "USB: usbmuxd unavailable (cannot reach usbmuxd); retrying: ";
  failed(true);
  failed(true);
  failed(true);
  EXPECT_EQ(take_logs(), (std::vector<std::string>{"warning " + line + "true"}));
  failed(false);
  EXPECT_EQ(take_logs(), (std::vector<std::string>{"warning " + line + "false"}));
  // The manager's slow attempts after giving up stay quiet too, until usbmuxd is back.
  failed(false);
  failed(false);
  EXPECT_TRUE(take_logs().empty());
  usb_event({UsbEvent::Listening{}});
  EXPECT_EQ(take_logs(), (std::vector<std::string>{
                             "info USB: usbmuxd reached again; iPads on the cable are welcome"}));
  failed(true);
  EXPECT_EQ(take_logs(), (std::vector<std::string>{"warning " + line + "true"}));
  // A link opening clears the flag: the next failure is worth a warning again.
  usb_event({UsbEvent::Opened{kCable}});
  take_logs();
  failed(true);
  EXPECT_EQ(take_logs(), (std::vector<std::string>{"warning " + line + "true"}));
  // Other events are debug lines only.
  usb_event({UsbEvent::Listening{}});
  usb_event({UsbEvent::DeviceDetached{3}});
  EXPECT_TRUE(take_logs().empty());
}

TEST_F(HostUsbTest, ResumeAsksTheManagerToTryUsbmuxdAgain) {
  host_->suspend(AwayState::Asleep);
  commands_.clear();
  host_->resume();
  deliver();
  ASSERT_EQ(commands_.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<UsbCommand::ListenAgain>(commands_[0].value));
}

TEST_F(HostUsbTest, WithoutKeyAgreementOrIdentityTheLinkIsRefused) {
  for (const bool has_identity : {false, true}) {
    start_sessions(has_identity ? identity_ : nullptr, /*agreement_works=*/!has_identity);
    // The logger leaves out a warning identical to the one just written.
    log_write(LogLevel::Info, "next case");
    take_logs();
    usb_event({UsbEvent::Opened{kCable}});
    EXPECT_EQ(take_logs(),
              (std::vector<std::string>{"warning USB: no key agreement available; link refused"}))
        << has_identity;
    EXPECT_EQ(endings(kCable), (std::vector<std::string>{"refuse no key agreement"}))
        << has_identity;
  }
}

}  // namespace
}  // namespace tamrin::test
