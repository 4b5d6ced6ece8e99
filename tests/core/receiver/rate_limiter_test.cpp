/*
 * Tests RateLimiter::allow against scripted request times. Each case builds a fresh limiter from a
 * RateLimit of minimum interval, window length and maximum number of events per window. Requests
 * are checked in order, since only the allowed ones are kept and they decide the later answers.
 */
#include "core/receiver/rate_limiter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tamrin {
namespace {

constexpr std::uint64_t kMs = 1'000'000;
constexpr std::uint64_t kSecond = 1'000 * kMs;
constexpr std::uint64_t kStart = 10 * kSecond;

struct Request {
  std::uint64_t now;
  bool allowed;
};

TEST(RateLimiter, WindowEdges) {
  struct Case {
    std::string name;
    RateLimit limit;
    std::vector<Request> requests;
  };
  // A 30 ms minimum interval, a one-second window and at most 20 events per window.
  const RateLimit keys{30 * kMs, kSecond, 20};
  // In the launch case the ten requests at kStart up to 5.4 s fill the window of ten, so the one
  // at 6 s is refused. The limiter refuses until kStart + 60 s, when the first event is exactly
  // one window old. The wrapping case reuses a two-slot ring many times.
  const std::vector<Case> cases = {
      {"the minimum interval is inclusive",
       keys,
       {{kStart, true}, {kStart + 30 * kMs - 1, false}, {kStart + 30 * kMs, true}}},
      {"a refused request is not kept",
       keys,
       {{kStart, true}, {kStart + 20 * kMs, false}, {kStart + 30 * kMs, true}}},
      {"a reading before the newest kept event is refused",
       keys,
       {{kStart, true}, {kStart - kSecond, false}, {kStart + 30 * kMs, true}}},
      {"a full window refuses until its oldest event is exactly a window old",
       {0, kSecond, 3},
       {{kStart, true},
        {kStart, true},
        {kStart + 1, true},
        {kStart + 2, false},
        {kStart + kSecond - 1, false},
        // Both events at kStart leave together, making room for two.
        {kStart + kSecond, true},
        {kStart + kSecond, true},
        {kStart + kSecond, false}}},
      {"a maximum of 0 refuses everything", {0, kSecond, 0}, {{kStart, false}, {0, false}}},
      {"eleven app launches 600 ms apart: the eleventh is refused",
       {500 * kMs, 60 * kSecond, 10},
       {{kStart + 0 * 600 * kMs, true},
        {kStart + 1 * 600 * kMs, true},
        {kStart + 2 * 600 * kMs, true},
        {kStart + 3 * 600 * kMs, true},
        {kStart + 4 * 600 * kMs, true},
        {kStart + 5 * 600 * kMs, true},
        {kStart + 6 * 600 * kMs, true},
        {kStart + 7 * 600 * kMs, true},
        {kStart + 8 * 600 * kMs, true},
        {kStart + 9 * 600 * kMs, true},
        {kStart + 10 * 600 * kMs, false},
        {kStart + 60 * kSecond - 1, false},
        {kStart + 60 * kSecond, true}}},
      {"the ring wraps around over many windows",
       {0, 100, 2},
       {{1000, true},
        {1000, true},
        {1050, false},
        {1100, true},
        {1150, true},
        {1160, false},
        {1200, true},
        {1240, false},
        {1250, true},
        {1350, true},
        {1350, true},
        {1350, false},
        {5000, true},
        {5000, true}}},
  };
  // A new limiter per case keeps kept events from leaking between cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RateLimiter limiter(c.limit);
    for (std::size_t i = 0; i < c.requests.size(); ++i) {
      EXPECT_EQ(limiter.allow(c.requests[i].now), c.requests[i].allowed) << "request " << i;
    }
  }
}

}  // namespace
}  // namespace tamrin
