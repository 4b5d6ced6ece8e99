#include "core/link/freshness_window.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "tests/support/reference_freshness_window.hpp"

namespace tamrin {
namespace {

using V = FreshnessVerdict;

constexpr std::uint64_t kMs = 1'000'000;
constexpr std::uint64_t kSecond = 1'000 * kMs;

struct Step {
  std::uint64_t sequence;
  std::uint64_t timestamp;
  std::uint64_t arrival;
  FreshnessVerdict verdict;
};

// A sample sent at `sent` ms that spent `delay` ms on the way; both clocks agree here, so the
// offset is the delay itself.
Step at(std::uint64_t sequence, std::uint64_t sent, std::uint64_t delay, FreshnessVerdict verdict) {
  return Step{sequence, 10 * kSecond + sent * kMs, 10 * kSecond + (sent + delay) * kMs, verdict};
}

struct Scenario {
  const char* name;
  std::vector<Step> steps;
};

void run(const Scenario& scenario) {
  FreshnessWindow window;
  for (std::size_t i = 0; i < scenario.steps.size(); ++i) {
    const Step& step = scenario.steps[i];
    EXPECT_EQ(debug_text(window.check(step.sequence, step.timestamp, step.arrival)),
              debug_text(step.verdict))
        << scenario.name << ", step " << i << " (sequence " << step.sequence << ")";
  }
}

TEST(FreshnessWindow, SequenceVerdicts) {
  const Scenario scenarios[] = {
      {"first sample", {at(1, 0, 1, V::Fresh)}},
      {"first sample at the largest jump", {at(1'048'576, 0, 1, V::Fresh)}},
      {"sequence 0", {at(0, 0, 1, V::TooOld), at(5, 1, 1, V::Fresh), at(0, 2, 1, V::TooOld)}},
      {"late then duplicate",
       {at(1, 0, 1, V::Fresh), at(2, 1, 1, V::Fresh), at(4, 3, 1, V::Fresh), at(3, 2, 1, V::Late),
        at(3, 2, 1, V::Duplicate), at(4, 3, 1, V::Duplicate), at(5, 4, 1, V::Fresh)}},
      {"sixty-four back is too old",
       {at(100, 0, 1, V::Fresh), at(36, 1, 1, V::TooOld), at(37, 2, 1, V::Late),
        at(37, 2, 1, V::Duplicate), at(99, 3, 1, V::Late)}},
      {"a jump of 63 keeps the oldest bit",
       {at(1, 0, 1, V::Fresh), at(64, 1, 1, V::Fresh), at(1, 2, 1, V::Duplicate),
        at(2, 2, 1, V::Late)}},
      {"a jump of 64 forgets everything",
       {at(1, 0, 1, V::Fresh), at(65, 1, 1, V::Fresh), at(1, 2, 1, V::TooOld),
        at(2, 2, 1, V::Late)}},
      {"too far ahead changes nothing",
       {at(1'048'577, 0, 1, V::TooFarAhead), at(2'000'000, 1, 1, V::TooFarAhead),
        at(1'048'576, 2, 1, V::Fresh), at(2'097'153, 3, 1, V::TooFarAhead),
        at(2'097'152, 4, 1, V::Fresh)}},
      {"stale still moves the window",
       {at(1, 0, 0, V::Fresh), at(10, 10, 61, V::Stale), at(9, 20, 0, V::Late),
        at(10, 10, 61, V::Duplicate), at(11, 30, 0, V::Fresh)}},
  };
  for (const Scenario& scenario : scenarios)
    run(scenario);
}

TEST(FreshnessWindow, DelayFilter) {
  constexpr std::uint64_t kFar = std::uint64_t{1} << 63;
  const Scenario scenarios[] = {
      {"60 ms above the best is fresh, 61 ms stale",
       {at(1, 0, 5, V::Fresh), at(2, 10, 65, V::Fresh), at(3, 20, 66, V::Stale),
        at(4, 30, 6, V::Fresh)}},
      {"a later, better delay lowers the bar",
       {at(1, 0, 70, V::Fresh), at(2, 10, 10, V::Fresh), at(3, 20, 71, V::Stale)}},
      // The iPad's clock may be far ahead of ours: offsets are negative and must compare as such.
      {"sender clock ahead",
       {{1, 50 * kSecond, 1 * kSecond, V::Fresh},
        {2, 50 * kSecond + 10 * kMs, 1 * kSecond + 70 * kMs, V::Fresh},
        {3, 50 * kSecond + 20 * kMs, 1 * kSecond + 81 * kMs, V::Stale}}},
      {"offsets either side of zero",
       {{1, 1 * kSecond + 50 * kMs, 1 * kSecond, V::Fresh},
        {2, 1 * kSecond + 10 * kMs, 1 * kSecond + 15 * kMs, V::Fresh},
        {3, 1 * kSecond + 20 * kMs, 1 * kSecond + 31 * kMs, V::Stale}}},
      {"an age that overflows is stale", {{1, kFar + 1, 1, V::Fresh}, {2, 0, 2, V::Stale}}},
      {"an entry exactly 2 s old still counts, a nanosecond later it is gone",
       {{1, 1 * kSecond, 1 * kSecond, V::Fresh},
        {2, 3 * kSecond - 61 * kMs, 3 * kSecond, V::Stale},
        {3, 3 * kSecond + 1 - 61 * kMs, 3 * kSecond + 1, V::Fresh}}},
      // Arrival times that run backwards: the expired entry is behind a newer one.
      {"clock stepping back",
       {{1, 10 * kSecond - 100 * kMs, 10 * kSecond, V::Fresh},
        {2, 1 * kSecond, 1 * kSecond, V::Fresh},
        {3, 3500 * kMs - 150 * kMs, 3500 * kMs, V::Fresh},
        {4, 3600 * kMs - 161 * kMs, 3600 * kMs, V::Stale}}},
  };
  for (const Scenario& scenario : scenarios)
    run(scenario);
}

TEST(FreshnessWindow, FullFilterEvictsTheOldestBeforeTakingTheMinimum) {
  FreshnessWindow window;
  // The first entry holds the best delay; the next 255 are 61 ms worse and so stale.
  EXPECT_EQ(window.check(1, 0, 0), V::Fresh);
  for (std::uint64_t s = 2; s <= 256; ++s)
    ASSERT_EQ(window.check(s, s * kMs, s * kMs + 61 * kMs), V::Stale) << s;
  // 256 entries within 2 s: the best one is evicted before this sample's age is taken.
  EXPECT_EQ(window.check(257, 257 * kMs, 257 * kMs + 61 * kMs), V::Fresh);
}

TEST(FreshnessWindow, HistoryFillsTheGapInAscendingOrder) {
  struct Case {
    const char* name;
    std::uint64_t highest;
    FreshnessStamp current;
    std::vector<FreshnessStamp> history;
    std::vector<std::uint8_t> released;
    FreshnessVerdict verdict;
    std::uint64_t highest_after;
  };
  const std::uint64_t t = 10 * kSecond;
  const Case cases[] = {
      {"gap after 7",
       7,
       {10, t},
       {{9, t - 8 * kMs}, {8, t - 16 * kMs}, {7, t - 24 * kMs}},
       {1, 0},
       V::Fresh,
       10},
      {"no gap", 9, {10, t}, {{9, t - 8 * kMs}, {8, t - 16 * kMs}}, {}, V::Fresh, 10},
      {"current already seen", 10, {10, t}, {{9, t - 8 * kMs}}, {}, V::Duplicate, 10},
      {"current too far ahead",
       7,
       {7 + 1'048'577, t},
       {{7 + 1'048'576, t - 8 * kMs}},
       {},
       V::TooFarAhead,
       7},
      {"entries given out of order",
       1,
       {10, t},
       {{8, t - 2 * kMs}, {9, t - 1 * kMs}, {7, t - 3 * kMs}},
       {2, 0, 1},
       V::Fresh,
       10},
      {"an entry listed twice goes once",
       1,
       {10, t},
       {{9, t - 1 * kMs}, {9, t - 1 * kMs}},
       {0},
       V::Fresh,
       10},
      {"entries at or above the current are ignored",
       1,
       {10, t},
       {{10, t}, {12, t}, {9, t - 1 * kMs}},
       {2},
       V::Fresh,
       10},
      // Measured against the opening sample, whose delay of 0 is the best.
      {"a stale entry moves the window but is not released",
       1,
       {10, t},
       {{9, t - 1 * kMs}, {8, t - 80 * kMs}},
       {0},
       V::Fresh,
       10},
      {"history fresh, current stale", 1, {10, t - 70 * kMs}, {{9, t}}, {0}, V::Stale, 10},
  };
  for (const Case& c : cases) {
    FreshnessWindow window;
    if (c.highest > 0) {
      ASSERT_EQ(window.check(c.highest, t - 100 * kMs, t - 100 * kMs), V::Fresh) << c.name;
    }
    const HistoryCheck check = window.check_with_history(c.current, c.history, t);
    const std::vector<std::uint8_t> released(check.released_view().begin(),
                                             check.released_view().end());
    EXPECT_EQ(released, c.released) << c.name;
    EXPECT_EQ(check.current, c.verdict) << c.name;
    EXPECT_EQ(window.highest(), c.highest_after) << c.name;
  }
}

TEST(FreshnessWindow, StaleHistoryEntryCannotComeBack) {
  FreshnessWindow window;
  const std::uint64_t t = 10 * kSecond;
  ASSERT_EQ(window.check(1, t, t), V::Fresh);
  const FreshnessStamp history[] = {{3, t - 10 * kMs}, {2, t - 90 * kMs}};
  const HistoryCheck check = window.check_with_history({4, t}, history, t + 1 * kMs);
  ASSERT_EQ(check.released_count, 1);
  EXPECT_EQ(check.released[0], 0);
  EXPECT_EQ(window.check(2, t - 90 * kMs, t + 2 * kMs), V::Duplicate);
}

TEST(FreshnessWindow, Transitions) {
  FreshnessWindow window;
  EXPECT_FALSE(window.check_transition(0));
  EXPECT_FALSE(window.check_transition(1'048'577));
  EXPECT_TRUE(window.check_transition(5));
  EXPECT_EQ(window.highest(), 5u);
  // Its release already arrived as a datagram, or the transition itself was seen.
  EXPECT_FALSE(window.check_transition(5));
  EXPECT_FALSE(window.check_transition(4));
  EXPECT_EQ(window.check(5, 0, 0), V::Duplicate);
  EXPECT_EQ(window.check(4, 0, 0), V::Late);
  // A transition takes no part in the delay filter: a timely sample right after it is fresh.
  EXPECT_EQ(window.check(6, 0, 30 * kMs), V::Fresh);
  EXPECT_TRUE(window.check_transition(7));
}

// The window keeps a running minimum and expires a prefix of its ring; a plain model that scans
// everything must agree with it on every input, including arrival clocks that step back.
TEST(FreshnessWindow, AgreesWithAPlainModel) {
  std::mt19937_64 random(20261213);
  for (int round = 0; round < 20; ++round) {
    FreshnessWindow window;
    test::ReferenceFreshnessWindow model;
    std::uint64_t sequence = 1;
    std::uint64_t arrival = 5 * kSecond;
    const bool clock_steps_back = round % 4 == 3;
    // The sender's clock may be ahead of ours or behind it.
    const std::uint64_t clock_offset = random();
    for (int i = 0; i < 3000; ++i) {
      // Mostly the next few sequences; now and then a look back, a gap, a long jump or one too
      // far.
      std::uint64_t s = sequence;
      const std::uint64_t roll = random() % 100;
      if (roll < 70)
        s = sequence += 1 + random() % 3;
      else if (roll < 88)
        s = sequence - std::min<std::uint64_t>(sequence, random() % 70);
      else if (roll < 97)
        s = sequence += 4 + random() % 20;
      else if (roll < 98)
        s = sequence += 64 + random() % FreshnessWindow::kMaxJump;
      else
        s = sequence + FreshnessWindow::kMaxJump + 1 + random() % 1000;
      arrival += random() % (20 * kMs);
      if (clock_steps_back && random() % 100 == 0)
        arrival -= std::min<std::uint64_t>(arrival, random() % (1 * kSecond));
      // Mostly ordinary delays near the threshold, now and then a best one that sets the bar.
      const std::uint64_t delay =
          random() % 20 == 0 ? random() % (10 * kMs) : 30 * kMs + random() % (90 * kMs);
      const std::uint64_t timestamp = arrival + clock_offset - delay;
      const std::string context = "round " + std::to_string(round) + ", step " + std::to_string(i);

      const std::uint64_t kind = random() % 10;
      if (kind < 5) {
        ASSERT_EQ(window.check(s, timestamp, arrival), model.check(s, timestamp, arrival))
            << context;
      } else if (kind < 9) {
        std::vector<FreshnessStamp> history;
        const std::uint64_t count = random() % 4;
        for (std::uint64_t k = 0; k < count; ++k)
          history.push_back({s - std::min<std::uint64_t>(s, 1 + random() % 4),
                             timestamp - random() % (90 * kMs)});
        const HistoryCheck check = window.check_with_history({s, timestamp}, history, arrival);
        const auto [released, verdict] = model.check_with_history({s, timestamp}, history, arrival);
        ASSERT_EQ(check.current, verdict) << context;
        ASSERT_EQ(
            std::vector<std::uint8_t>(check.released_view().begin(), check.released_view().end()),
            released)
            << context;
      } else {
        ASSERT_EQ(window.check_transition(s), model.check_transition(s)) << context;
      }
    }
  }
}

TEST(FreshnessVerdict, DebugForms) {
  const std::pair<FreshnessVerdict, const char*> cases[] = {
      {V::Fresh, "Fresh"},   {V::Duplicate, "Duplicate"}, {V::Late, "Late"},
      {V::TooOld, "TooOld"}, {V::Stale, "Stale"},         {V::TooFarAhead, "TooFarAhead"},
  };
  for (const auto& [verdict, text] : cases)
    EXPECT_EQ(debug_text(verdict), text);
}

}  // namespace
}  // namespace tamrin
