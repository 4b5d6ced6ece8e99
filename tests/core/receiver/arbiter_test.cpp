/*
 * Tests the Arbiter, which tracks links by LinkKey with last-seen times, evicts to stay within
 * max_links, and names at most one controller. Another link can take control only through cable
 * priority or after the controller has been quiet for a second. Most cases build an arbiter with
 * admit and then claim_control. They then check the outcome, the victim or previous controller,
 * the order of the entries, active() and active_last(). check_control must agree with
 * claim_control without changing anything, note_input advances only the controller's time, and
 * sweep drops idle Wi-Fi links.
 */
#include "core/receiver/arbiter.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tamrin {
namespace {

// Clock readings are in ticks where one millisecond is 1'000'000, the same scale the arbiter
// thresholds are tested against.
constexpr std::uint64_t kMs = 1'000'000;
constexpr std::uint64_t kSecond = 1'000 * kMs;

LinkKey wifi(std::uint64_t connection) {
  return LinkKey::wifi(connection);
}
// The serial is 100 plus the device id, so cable(1) has serial 101, as the debug text in
// DebugTexts shows.
LinkKey cable(std::uint64_t device) {
  return LinkKey::usb({device, 100 + device});
}

// A link plus the last_seen at which arbiter_with admits it.
struct Tracked {
  LinkKey key;
  std::uint64_t last_seen;
};

// The entries are returned in the arbiter's stored order, which the eviction cases compare to show
// that survivors keep their admission order and the newcomer goes last.
std::vector<LinkKey> keys_of(const Arbiter& arbiter) {
  std::vector<LinkKey> keys;
  for (const ArbiterEntry& entry : arbiter.entries()) {
    keys.push_back(entry.key);
  }
  return keys;
}

// Admits the links in order, then makes `controller` the controller at its own last_seen.
Arbiter arbiter_with(std::size_t max_links, const std::vector<Tracked>& tracked,
                     std::optional<LinkKey> controller) {
  // Only max_links is set; the other settings keep their defaults.
  Arbiter arbiter(ArbiterSettings{.max_links = max_links});
  for (const Tracked& link : tracked) {
    EXPECT_EQ(arbiter.admit(link.key, link.last_seen, link_priority(link.key)).outcome,
              AdmitOutcome::Admitted);
  }
  // The claim uses the controller's own last_seen, so active_last() starts from that reading.
  if (controller) {
    for (const Tracked& link : tracked) {
      if (link.key == *controller) {
        EXPECT_EQ(arbiter.claim_control(link.key, link.last_seen).outcome,
                  ControlOutcome::Switched);
      }
    }
  }
  return arbiter;
}

TEST(Arbiter, AdmissionAndEviction) {
  struct Case {
    std::string name;
    std::size_t max_links;
    std::vector<Tracked> tracked;
    std::optional<LinkKey> controller;
    LinkKey newcomer;
    AdmitOutcome outcome;
    std::optional<LinkKey> victim;
    std::vector<LinkKey> entries_after;
  };
  // Read together, the cases give the victim rule: never the controller, Wi-Fi before cable
  // whatever the newcomer is, then the least recently seen, with ties going to the earliest
  // admitted. For example, with last_seens 40, 10, 30, 20 the victim is wifi(2) at 10. Refused
  // means no entry may go.
  const std::vector<Case> cases = {
      {"below the limit the newcomer is appended",
       4,
       {{wifi(1), 10}, {wifi(2), 20}},
       std::nullopt,
       wifi(3),
       AdmitOutcome::Admitted,
       std::nullopt,
       {wifi(1), wifi(2), wifi(3)}},
      {"a fifth Wi-Fi link evicts the least recently seen, not the first admitted",
       4,
       {{wifi(1), 40}, {wifi(2), 10}, {wifi(3), 30}, {wifi(4), 20}},
       std::nullopt,
       wifi(5),
       AdmitOutcome::Evicted,
       wifi(2),
       {wifi(1), wifi(3), wifi(4), wifi(5)}},
      {"the controller is never evicted, even when it is the oldest",
       4,
       {{wifi(1), 10}, {wifi(2), 20}, {wifi(3), 30}, {wifi(4), 40}},
       wifi(1),
       wifi(5),
       AdmitOutcome::Evicted,
       wifi(2),
       {wifi(1), wifi(3), wifi(4), wifi(5)}},
      {"a cable displaces the oldest Wi-Fi link before an older cable",
       4,
       {{cable(1), 10}, {wifi(2), 30}, {wifi(3), 20}, {cable(4), 15}},
       std::nullopt,
       cable(5),
       AdmitOutcome::Evicted,
       wifi(3),
       {cable(1), wifi(2), cable(4), cable(5)}},
      {"a Wi-Fi newcomer also displaces Wi-Fi before cable",
       3,
       {{cable(1), 10}, {wifi(2), 50}, {cable(3), 20}},
       std::nullopt,
       wifi(4),
       AdmitOutcome::Evicted,
       wifi(2),
       {cable(1), cable(3), wifi(4)}},
      {"among cables only, the least recently seen goes",
       2,
       {{cable(1), 30}, {cable(2), 20}},
       std::nullopt,
       wifi(3),
       AdmitOutcome::Evicted,
       cable(2),
       {cable(1), wifi(3)}},
      {"exact ties go to the earliest admitted",
       3,
       {{wifi(1), 20}, {wifi(2), 10}, {wifi(3), 10}},
       std::nullopt,
       wifi(4),
       AdmitOutcome::Evicted,
       wifi(2),
       {wifi(1), wifi(3), wifi(4)}},
      {"a limit of 1 held by the controller refuses everyone",
       1,
       {{wifi(1), 10}},
       wifi(1),
       cable(2),
       AdmitOutcome::Refused,
       std::nullopt,
       {wifi(1)}},
      {"a limit of 0 refuses everyone",
       0,
       {},
       std::nullopt,
       wifi(1),
       AdmitOutcome::Refused,
       std::nullopt,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Arbiter arbiter = arbiter_with(c.max_links, c.tracked, c.controller);
    // The newcomer arrives at 100, later than every tracked reading, so its own time never makes
    // it the victim.
    const AdmitResult result = arbiter.admit(c.newcomer, 100, link_priority(c.newcomer));
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.victim, c.victim);
    EXPECT_EQ(keys_of(arbiter), c.entries_after);
    // Admission and eviction leave the controller as it was.
    EXPECT_EQ(arbiter.active(), c.controller);
  }
}

// Re-admitting wifi(1) keeps it in the first slot and overwrites last_seen with the earlier 300,
// so the result is Admitted and nothing is evicted.
TEST(Arbiter, AdmittingAPresentKeyRefreshesItEvenBackwards) {
  Arbiter arbiter;
  ASSERT_EQ(arbiter.admit(wifi(1), 500, kWifiPriority).outcome, AdmitOutcome::Admitted);
  ASSERT_EQ(arbiter.admit(wifi(2), 600, kWifiPriority).outcome, AdmitOutcome::Admitted);
  EXPECT_EQ(arbiter.admit(wifi(1), 300, kWifiPriority).outcome, AdmitOutcome::Admitted);

  ASSERT_EQ(arbiter.entries().size(), 2u);
  EXPECT_EQ(arbiter.entries()[0].key, wifi(1));
  EXPECT_EQ(arbiter.entries()[0].last_seen, 300u);

  // touch, unlike admission, never moves last_seen back.
  EXPECT_TRUE(arbiter.touch(wifi(1), 200));
  EXPECT_EQ(arbiter.entries()[0].last_seen, 300u);
  // touch returns false for a key the arbiter does not track and adds nothing.
  EXPECT_FALSE(arbiter.touch(wifi(9), 200));
}

// A controller that claimed at 10 s, and a claimer; all tracked.
TEST(Arbiter, ClaimingControl) {
  constexpr std::uint64_t kClaimed = 10 * kSecond;
  struct Case {
    std::string name;
    LinkKey controller;
    LinkKey claimer;
    std::uint64_t now;
    ControlOutcome outcome;
    std::optional<LinkKey> previous;
  };
  // The cases show the rule: a cable claimer switches over a recent Wi-Fi controller at once. Any
  // other claim is denied until the controller has been quiet for a full second, so 999 ms is
  // denied and 1 s switches. A reading earlier than the controller's last activity counts as
  // recent. The controller's own claim is Unchanged while recent and switches from itself once
  // quiet.
  const std::vector<Case> cases = {
      {"cable over a Wi-Fi controller active 10 ms ago", wifi(1), cable(2), kClaimed + 10 * kMs,
       ControlOutcome::Switched, wifi(1)},
      {"Wi-Fi against a recent cable controller", cable(1), wifi(2), kClaimed + 10 * kMs,
       ControlOutcome::Denied, std::nullopt},
      {"Wi-Fi against a recent Wi-Fi controller", wifi(1), wifi(2), kClaimed + 999 * kMs,
       ControlOutcome::Denied, std::nullopt},
      {"cable against a recent cable controller", cable(1), cable(2), kClaimed + 10 * kMs,
       ControlOutcome::Denied, std::nullopt},
      {"Wi-Fi after a cable controller was quiet for 1 s", cable(1), wifi(2), kClaimed + kSecond,
       ControlOutcome::Switched, cable(1)},
      {"Wi-Fi after a Wi-Fi controller was quiet for 1 s", wifi(1), wifi(2), kClaimed + kSecond,
       ControlOutcome::Switched, wifi(1)},
      {"a controller reading from before its last input is recent", wifi(1), wifi(2),
       kClaimed - 5 * kSecond, ControlOutcome::Denied, std::nullopt},
      {"the recent controller itself", wifi(1), wifi(1), kClaimed + 10 * kMs,
       ControlOutcome::Unchanged, std::nullopt},
      {"the controller itself after going quiet switches from itself", wifi(1), wifi(1),
       kClaimed + kSecond, ControlOutcome::Switched, wifi(1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Arbiter arbiter;
    // The claimer is admitted at 0 so that only the controller's time and the priorities decide
    // the answer.
    arbiter.admit(c.controller, kClaimed, link_priority(c.controller));
    arbiter.admit(c.claimer, 0, link_priority(c.claimer));
    ASSERT_EQ(arbiter.claim_control(c.controller, kClaimed).outcome, ControlOutcome::Switched);

    // check_control is asked first, with the same reading, to show that it returns the same answer
    // as the claim while leaving active() untouched.
    const ControlAnswer checked = arbiter.check_control(c.claimer, c.now);
    EXPECT_EQ(checked.outcome, c.outcome);
    EXPECT_EQ(checked.previous, c.previous);
    EXPECT_EQ(arbiter.active(), c.controller) << "check_control changed the controller";

    const ControlAnswer claimed = arbiter.claim_control(c.claimer, c.now);
    EXPECT_EQ(claimed.outcome, c.outcome);
    EXPECT_EQ(claimed.previous, c.previous);
    const bool switched = c.outcome == ControlOutcome::Switched;
    EXPECT_EQ(arbiter.active(), switched ? c.claimer : c.controller);
    // A switch records the claim time as active_last(); otherwise the time of the original claim
    // stays.
    EXPECT_EQ(arbiter.active_last(), switched ? c.now : kClaimed);
  }
}

TEST(Arbiter, ClaimRefreshesTheClaimerButCheckDoesNot) {
  Arbiter arbiter;
  arbiter.admit(wifi(1), 0, kWifiPriority);
  arbiter.admit(wifi(2), 0, kWifiPriority);
  ASSERT_EQ(arbiter.claim_control(wifi(1), 10 * kSecond).outcome, ControlOutcome::Switched);

  EXPECT_EQ(arbiter.check_control(wifi(2), 10 * kSecond).outcome, ControlOutcome::Denied);
  // entries()[1] is wifi(2), and check_control left its last_seen at the admission reading of 0.
  EXPECT_EQ(arbiter.entries()[1].last_seen, 0u);
  // A denied claim still counts as activity of a tracked link.
  EXPECT_EQ(arbiter.claim_control(wifi(2), 10 * kSecond).outcome, ControlOutcome::Denied);
  EXPECT_EQ(arbiter.entries()[1].last_seen, 10 * kSecond);

  // Although the controller has been quiet for 10 s, the untracked wifi(3) is denied by both
  // calls.
  EXPECT_EQ(arbiter.claim_control(wifi(3), 20 * kSecond).outcome, ControlOutcome::Denied);
  EXPECT_EQ(arbiter.check_control(wifi(3), 20 * kSecond).outcome, ControlOutcome::Denied);
}

TEST(Arbiter, NoControllerAndRemovedController) {
  Arbiter arbiter;
  arbiter.admit(wifi(1), 0, kWifiPriority);
  arbiter.admit(wifi(2), 0, kWifiPriority);

  ControlAnswer answer = arbiter.claim_control(wifi(1), 5 * kSecond);
  EXPECT_EQ(answer.outcome, ControlOutcome::Switched);
  EXPECT_EQ(answer.previous, std::nullopt);

  // wifi(2) is removed here too, since the entries are empty afterwards; the return value is true
  // only when the removed link was the controller.
  EXPECT_FALSE(arbiter.remove(wifi(2)));
  EXPECT_TRUE(arbiter.remove(wifi(1)));
  EXPECT_EQ(arbiter.active(), std::nullopt);
  EXPECT_TRUE(arbiter.entries().empty());

  arbiter.admit(wifi(3), 5 * kSecond, kWifiPriority);
  // With the controller gone, the next claim switches at once and reports no previous controller.
  answer = arbiter.claim_control(wifi(3), 5 * kSecond + kMs);
  EXPECT_EQ(answer.outcome, ControlOutcome::Switched);
  EXPECT_EQ(answer.previous, std::nullopt);
}

TEST(Arbiter, MayAct) {
  constexpr std::uint64_t kInput = 10 * kSecond;
  struct Case {
    std::string name;
    LinkKey link;
    std::uint64_t now;
    bool expected;
  };
  // wifi(1) controls with its last input at 10 s; wifi(2) and cable(3) are tracked.
  const std::vector<Case> cases = {
      {"the controller", wifi(1), kInput + 10 * kMs, true},
      {"another link while the controller is recent", wifi(2), kInput + 999 * kMs, false},
      {"a cable does not act over a recent Wi-Fi controller without claiming", cable(3),
       kInput + 10 * kMs, false},
      {"another link once the controller is quiet", wifi(2), kInput + kSecond, true},
      {"another link at the controller's own input time", wifi(2), kInput, false},
      {"an untracked link", wifi(9), kInput + 10 * kSecond, false},
  };
  // The cases show that the controller may always act; another tracked link, a cable included, may
  // act only once the controller's last input is at least 1 s old; an untracked link never may.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Arbiter arbiter;
    arbiter.admit(wifi(1), 0, kWifiPriority);
    arbiter.admit(wifi(2), 0, kWifiPriority);
    arbiter.admit(cable(3), 0, kCablePriority);
    // Claiming at 9.9 s and then noting input at 10 s means quietness is measured from the last
    // input, not from the claim.
    ASSERT_EQ(arbiter.claim_control(wifi(1), kInput - 100 * kMs).outcome, ControlOutcome::Switched);
    arbiter.note_input(wifi(1), kInput);
    EXPECT_EQ(arbiter.may_act(c.link, c.now), c.expected);
  }

  Arbiter without_controller;
  without_controller.admit(wifi(1), 0, kWifiPriority);
  // With no controller, any tracked link may act.
  EXPECT_TRUE(without_controller.may_act(wifi(1), 0));
}

TEST(Arbiter, NoteInputOnlyMovesTheControllerForward) {
  Arbiter arbiter;
  arbiter.admit(wifi(1), 0, kWifiPriority);
  arbiter.admit(wifi(2), 0, kWifiPriority);
  ASSERT_EQ(arbiter.claim_control(wifi(1), 10 * kSecond).outcome, ControlOutcome::Switched);

  // Input from a link that is not the controller leaves active_last() alone, and so does an
  // earlier reading from the controller.
  arbiter.note_input(wifi(2), 20 * kSecond);
  EXPECT_EQ(arbiter.active_last(), 10 * kSecond);
  arbiter.note_input(wifi(1), 5 * kSecond);
  EXPECT_EQ(arbiter.active_last(), 10 * kSecond);
  arbiter.note_input(wifi(1), 12 * kSecond);
  EXPECT_EQ(arbiter.active_last(), 12 * kSecond);
}

TEST(Arbiter, SweepDropsSilentWifiLinksOnly) {
  Arbiter arbiter;
  const std::uint64_t now = 100 * kSecond;
  // Links whose last_seen is 5 s or more before the reading are dropped: 5 s exactly goes, while
  // 4.999 s stays.
  arbiter.admit(wifi(1), now - 5 * kSecond, kWifiPriority);        // exactly 5 s: dropped
  arbiter.admit(cable(2), now - 50 * kSecond, kCablePriority);     // cables never idle out
  arbiter.admit(wifi(3), now - 5 * kSecond + kMs, kWifiPriority);  // 4.999 s: kept
  arbiter.admit(wifi(4), now - 60 * kSecond, kWifiPriority);       // dropped, the controller
  ASSERT_EQ(arbiter.claim_control(wifi(4), now - 60 * kSecond).outcome, ControlOutcome::Switched);

  SweepResult result = arbiter.sweep(now);
  // Dropped keys come back in entry order, and dropping the controller sets the flag and clears
  // active().
  EXPECT_EQ(result.dropped, (std::vector<LinkKey>{wifi(1), wifi(4)}));
  EXPECT_TRUE(result.controller_dropped);
  EXPECT_EQ(keys_of(arbiter), (std::vector<LinkKey>{cable(2), wifi(3)}));
  EXPECT_EQ(arbiter.active(), std::nullopt);

  // A last_seen ahead of the reading is not silence.
  arbiter.admit(wifi(5), now + kSecond, kWifiPriority);
  // wifi(5) was admitted with a last_seen 1 s ahead of the reading, so this sweep drops nothing.
  result = arbiter.sweep(now);
  EXPECT_TRUE(result.dropped.empty());
  EXPECT_FALSE(result.controller_dropped);
}

TEST(Arbiter, DebugTexts) {
  // The debug texts name the outcome and add the victim or previous key in parentheses, writing
  // None or Some for the optional previous key.
  EXPECT_EQ(debug_text(AdmitResult{AdmitOutcome::Evicted, wifi(3)}), "Evicted(Wifi(3))");
  EXPECT_EQ(debug_text(AdmitResult{AdmitOutcome::Refused, std::nullopt}), "Refused");
  EXPECT_EQ(debug_text(ControlAnswer{ControlOutcome::Switched, std::nullopt}), "Switched(None)");
  EXPECT_EQ(debug_text(ControlAnswer{ControlOutcome::Switched, cable(1)}),
            "Switched(Some(Usb(UsbLinkId { device_id: 1, serial: 101 })))");
}

}  // namespace
}  // namespace tamrin
