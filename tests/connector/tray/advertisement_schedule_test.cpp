// When the tray tries to advertise: at once, again after failures with a doubling wait, and
// again after a resume or an address change.
#include "connector/tray/advertisement_schedule.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace tamrin {
namespace {

constexpr std::uint64_t kSecond = 1'000'000'000;

struct Event {
  enum Kind { Failed, BadName, Advertised, Changed } kind;
  // Seconds on the fake clock.
  std::uint64_t at;
  // The next attempt afterwards, in seconds; nothing for none.
  std::optional<std::uint64_t> next;
};

void play(const std::vector<Event>& events) {
  AdvertisementSchedule schedule(10 * kSecond);
  ASSERT_EQ(schedule.next_attempt(), 10 * kSecond);
  for (std::size_t i = 0; i < events.size(); ++i) {
    SCOPED_TRACE(i);
    const Event& event = events[i];
    const std::uint64_t now = event.at * kSecond;
    switch (event.kind) {
      case Event::Failed:
        schedule.attempted(now, AdvertiseError::timeout());
        break;
      case Event::BadName:
        schedule.attempted(now, AdvertiseError::bad_name());
        break;
      case Event::Advertised:
        schedule.attempted(now, std::nullopt);
        break;
      case Event::Changed:
        schedule.network_changed(now);
        break;
    }
    const std::optional<std::uint64_t> expected =
        event.next ? std::optional<std::uint64_t>(*event.next * kSecond) : std::nullopt;
    EXPECT_EQ(schedule.next_attempt(), expected);
  }
}

TEST(AdvertisementScheduleTest, FailuresWaitFiveSecondsDoublingToFiveMinutes) {
  play({{Event::Failed, 15, 20},
        {Event::Failed, 20, 30},
        {Event::Failed, 30, 50},
        {Event::Failed, 50, 90},
        {Event::Failed, 90, 170},
        {Event::Failed, 170, 330},
        {Event::Failed, 330, 630},
        // At the five-minute cap it stays there.
        {Event::Failed, 630, 930},
        {Event::Failed, 930, 1230},
        {Event::Advertised, 1240, std::nullopt}});
}

TEST(AdvertisementScheduleTest, ResumeOrAddressChangeAdvertisesAgain) {
  play({// Advertised: nothing more until the network changes.
        {Event::Advertised, 11, std::nullopt},
        {Event::Changed, 100, 102},
        // A burst of changes: one attempt, after the last.
        {Event::Changed, 101, 103},
        {Event::Failed, 103, 108},
        {Event::Failed, 108, 118},
        // A change while waiting starts the waits from the beginning.
        {Event::Changed, 110, 112},
        {Event::Failed, 112, 117},
        {Event::Advertised, 117, std::nullopt}});
}

TEST(AdvertisementScheduleTest, ANameThatCannotBeAdvertisedIsNotTriedAgain) {
  play({{Event::BadName, 10, std::nullopt}, {Event::Changed, 50, std::nullopt}});
}

}  // namespace
}  // namespace tamrin
