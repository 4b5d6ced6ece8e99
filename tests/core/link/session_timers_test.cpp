/*
 * Advances the Session's clock with wait and checks three timers. The first is a single
 * five-second handshake limit shared by every pre-established state. The second is a one-second
 * Ping cadence on an established link, and the third is a five-second silence limit that any
 * incoming record refreshes. Each limit is probed one clock unit before it and exactly at it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/link/session.hpp"
#include "tests/core/link/session_fixture.hpp"

namespace tamrin::test {
namespace {

using State = Session::State;

// Five seconds minus one clock unit, so a following wait(1) lands exactly on the limit.
constexpr std::uint64_t kJustUnderFive = 4'999'999'999;

// Every state before the link is live shares one limit, counted from the connection's start;
// records arriving meanwhile do not extend it.
TEST(SessionTimers, HandshakePhaseEndsAtExactlyFiveSeconds) {
  // Established is left out because the silence timer governs it instead.
  const State states[] = {State::AwaitingHello,  State::Negotiated,    State::PairRequested,
                          State::PairChallenged, State::PairVerifying, State::AllowRequested,
                          State::AllowChallenged};
  for (State state : states) {
    SCOPED_TRACE(debug_text(state));
    Conversation link;
    link.reach(state);

    EXPECT_TRUE(link.wait(kJustUnderFive).empty());
    const SessionActions actions = link.wait(1);
    EXPECT_EQ(sent(actions), std::vector<Message>{Goodbye{GoodbyeReason::Timeout}});
    EXPECT_EQ(end_of(actions), LinkEnd{LinkEnd::HandshakeTimeout{}});
  }
}

TEST(SessionTimers, EstablishedLinkPingsEverySecondWithRisingNumbers) {
  Conversation link;
  link.establish();  // Ping 1 at the start

  std::vector<Message> pings;
  // Ticks every 100 ms; the iPad answers each Ping at once.
  for (int tick = 0; tick < 30; ++tick) {
    for (const Message& message : sent(link.wait(100 * kMillisecond))) {
      pings.push_back(message);
      const Ping& ping = std::get<Ping>(message);
      EXPECT_TRUE(link.ipad(Pong{ping.number, ping.send_time}).empty());
    }
  }
  // Thirty 100 ms ticks reach 3 s, so Pings 2 to 4 go out at 1, 2 and 3 s, each stamped with the
  // time of its tick.
  EXPECT_EQ(pings, (std::vector<Message>{Ping{2, kStart + kSecond}, Ping{3, kStart + 2 * kSecond},
                                         Ping{4, kStart + 3 * kSecond}}));
  EXPECT_EQ(link.session.state(), State::Established);
}

TEST(SessionTimers, NextPingCountsFromTheTickThatSentThePrevious) {
  Conversation link;
  link.establish();

  std::vector<std::uint64_t> send_times;
  // Eight 300 ms ticks end at 2.4 s, before a third Ping would be due at 3.4 s.
  for (int tick = 0; tick < 8; ++tick) {
    for (const Message& message : sent(link.wait(300 * kMillisecond))) {
      send_times.push_back(std::get<Ping>(message).send_time);
    }
    link.ipad(Pong{});
  }
  // Due at 1.0 s, sent on the 1.2 s tick; then due at 2.2 s, sent at 2.4 s.
  EXPECT_EQ(send_times, (std::vector<std::uint64_t>{kStart + 1200 * kMillisecond,
                                                    kStart + 2400 * kMillisecond}));
}

TEST(SessionTimers, SilentControlStreamClosesAtExactlyFiveSeconds) {
  Conversation link;
  link.establish();
  link.wait(4 * kSecond);  // Pings go out; nothing comes back

  // Up to one unit before five seconds of silence, nothing happens, not even a close.
  EXPECT_EQ(trace_text(link.wait(kJustUnderFive - 4 * kSecond)), "[]");
  const SessionActions actions = link.wait(1);
  EXPECT_EQ(sent(actions), std::vector<Message>{Goodbye{GoodbyeReason::Timeout}});
  EXPECT_EQ(end_of(actions), LinkEnd{LinkEnd::ControlTimeout{}});
}

// A record at 4 s restarts the silence count, so the link survives until one unit before 9 s and
// closes exactly at 9 s.
TEST(SessionTimers, AnyRecordRefreshesTheSilenceTimer) {
  const Message records[] = {Pong{7, 1}, Ping{9, 2}, Command{{0x42}}};
  for (const Message& record : records) {
    Conversation link;
    link.establish();
    link.wait(4 * kSecond);
    link.ipad(record);

    link.wait(kJustUnderFive);
    EXPECT_EQ(link.session.state(), State::Established);
    EXPECT_EQ(end_of(link.wait(1)), LinkEnd{LinkEnd::ControlTimeout{}});
  }
}

TEST(SessionTimers, PollAfterCloseDoesNothing) {
  Conversation link;
  link.establish();
  link.close(GoodbyeReason::Shutdown);
  EXPECT_TRUE(link.wait(60 * kSecond).empty());
}

}  // namespace
}  // namespace tamrin::test
