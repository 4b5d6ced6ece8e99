// The firewall hint: written only when nothing reached the listener in the wait after a showing.
#include "connector/tray/reach_watch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace tamrin {
namespace {

using namespace std::chrono_literals;

TEST(ReachWatch, SaysAFirewallMayBlockThePortOnlyWhenNoPacketCame) {
  struct Case {
    const char* what;
    // Packets that arrive after the showing, before the wait ends.
    std::uint64_t arriving;
    bool hint;
  };
  for (const Case& c : {Case{"nothing reached the listener", 0, true},
                        Case{"an iPad's packet reached it", 1, false}}) {
    SCOPED_TRACE(c.what);
    asio::io_context io;
    // Starting the count at 5 shows that the watch compares against the count at the showing, not
    // against zero.
    std::uint64_t packets = 5;
    std::vector<std::string> notes;
    auto watch = std::make_shared<ReachWatch>(
        io.get_executor(), [&] { return packets; }, 47282,
        [&](const std::string& line) { notes.push_back(line); }, 10ms);
    watch->shown();
    // poll runs only the work that is already ready, so the showing is handled before the packets
    // below arrive; run then waits out the 10 ms.
    io.poll();
    packets += c.arriving;
    io.run();
    EXPECT_EQ(notes, c.hint ? std::vector<std::string>{firewall_hint_text(47282)}
                            : std::vector<std::string>{});
  }
  // The text speaks of a minute, while these tests pass 10 ms to the constructor as the wait.
  EXPECT_EQ(firewall_hint_text(47282),
            "no iPad has reached this computer in the minute since pairing began; a firewall "
            "may be blocking UDP 47282");
}

TEST(ReachWatch, ASecondShowingStartsTheMinuteAgainAndHintsOnce) {
  asio::io_context io;
  std::uint64_t packets = 0;
  std::vector<std::string> notes;
  auto watch = std::make_shared<ReachWatch>(
      io.get_executor(), [&] { return packets; }, 47282,
      [&](const std::string& line) { notes.push_back(line); }, 10ms);
  watch->shown();
  io.poll();
  // This second showing comes before the first wait ends; a single note afterwards means the first
  // wait did not also give a hint.
  watch->shown();
  io.run();
  EXPECT_EQ(notes.size(), 1u);
}

}  // namespace
}  // namespace tamrin
