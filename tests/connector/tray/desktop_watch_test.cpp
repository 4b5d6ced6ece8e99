// The desktop watch: what it reports, and only when the state changes.
#include "connector/tray/desktop_watch.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "connector/tray/typing_task.hpp"

namespace tamrin {
namespace {

constexpr DesktopProbeResult kPresent{0, 1};
constexpr DesktopProbeResult kLockScreen{1, 1};
constexpr DesktopProbeResult kOtherSession{0, 0};
constexpr DesktopProbeResult kUnknownSession{0, 2};

TEST(DesktopWatchTest, ReportsOnlyChanges) {
  struct Look {
    DesktopProbeResult probe;
    bool asleep;
    std::optional<AwayState> reported;
  };
  // Already locked at start: reported on the first look.
  const std::vector<Look> looks = {
      {kLockScreen, false, AwayState::Locked},
      {kLockScreen, false, std::nullopt},
      // From one away state to another: reported again.
      {kOtherSession, false, AwayState::SwitchedAway},
      {kOtherSession, true, AwayState::Asleep},
      {kPresent, true, std::nullopt},
      // Resumed, and the probe finds the desktop back.
      {kPresent, false, AwayState::Present},
      {kUnknownSession, false, std::nullopt},
  };
  DesktopWatch watch;
  for (std::size_t i = 0; i < looks.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(watch.update(looks[i].probe, looks[i].asleep), looks[i].reported);
  }
}

TEST(DesktopWatchTest, FirstLookAtAPresentDesktopReportsNothing) {
  DesktopWatch watch;
  EXPECT_EQ(watch.update(kPresent, false), std::nullopt);
}

TEST(DesktopWatchTest, TypingNeedsTheDefaultDesktopAndNoOtherSession) {
  EXPECT_TRUE(desktop_allows_typing(kPresent));
  EXPECT_TRUE(desktop_allows_typing(kUnknownSession));
  EXPECT_FALSE(desktop_allows_typing(kLockScreen));
  EXPECT_FALSE(desktop_allows_typing(kOtherSession));
  // An unreadable desktop name does not count as the default desktop.
  EXPECT_FALSE(desktop_allows_typing({2, 1}));
}

}  // namespace
}  // namespace tamrin
