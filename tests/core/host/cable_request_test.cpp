/*
 * Checks CableRequests, which keeps one pending request at a time from an untrusted iPad on a
 * cable link. It gives that request a deadline 120 s after it was made, allows at most three
 * requests within 600 s, and does not hear a link serial again once it has asked. Each table row
 * builds a fresh CableRequests, feeds its asks in order, then reads pending() at one moment.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/host/cable_request.hpp"

namespace tamrin {
namespace {

// CableRequests takes times in nanoseconds, so every second in the tables is multiplied by this.
constexpr std::uint64_t kSecond = 1'000'000'000;

// Every byte gets the same value, so each distinct fill stands for a distinct iPad and an equal
// fill for the same one.
PeerFingerprint fingerprint(std::uint8_t fill) {
  PeerFingerprint out;
  out.bytes.fill(fill);
  return out;
}

// One request from the iPad `fill` on link serial `serial`, `at` seconds in.
struct Ask {
  std::uint64_t serial = 0;
  std::uint8_t fill = 0;
  std::uint64_t at = 0;
  bool trusted = false;
};

struct Case {
  std::string name;
  std::vector<Ask> asks;
  // Seconds in, when the pending request is read.
  std::uint64_t read_at = 0;
  // The link serial of the pending request, and its deadline in seconds.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> pending;
};

TEST(CableRequestsTest, OneAtATimeAtMostThreeInTenMinutes) {
  // Deadlines fall 120 s after the ask: 10 s gives 130 s, and a read at exactly 130 s finds
  // nothing. In the fourth-ask row each earlier ask has already expired (0 + 120 < 121), so only
  // the three-per-600 s limit refuses the ask at 363 s. At 600 s the ask made at 0 s has left the
  // window.
  const std::vector<Case> cases = {
      {"first request", {{1, 1, 10}}, 10, {{1, 130}}},
      {"deadline passed", {{1, 1, 10}}, 130, std::nullopt},
      {"a trusted iPad makes none", {{1, 1, 10, true}}, 10, std::nullopt},
      {"one at a time", {{1, 1, 10}, {2, 2, 20}}, 20, {{1, 130}}},
      {"the next iPad once the first expired", {{1, 1, 10}, {2, 2, 140}}, 140, {{2, 260}}},
      {"fourth in ten minutes leaves none",
       {{1, 1, 0}, {2, 2, 121}, {3, 3, 242}, {4, 4, 363}},
       363,
       std::nullopt},
      {"the window opens again after 600 s",
       {{1, 1, 0}, {2, 2, 121}, {3, 3, 242}, {4, 4, 600}},
       600,
       {{4, 720}}},
      {"a link that asked once is not heard again", {{1, 1, 0}, {1, 1, 130}}, 130, std::nullopt},
  };
  for (const Case& c : cases) {
    CableRequests requests;
    for (const Ask& ask : c.asks)
      requests.on_request({7, ask.serial}, fingerprint(ask.fill), "iPad", ask.trusted,
                          ask.at * kSecond);
    const std::optional<CableRequest> pending = requests.pending(c.read_at * kSecond);
    ASSERT_EQ(pending.has_value(), c.pending.has_value()) << c.name;
    if (pending) {
      EXPECT_EQ(pending->link, (UsbLinkId{7, c.pending->first})) << c.name;
      EXPECT_EQ(pending->deadline, c.pending->second * kSecond) << c.name;
    }
  }
}

TEST(CableRequestsTest, WaitingIpadOnANewLinkKeepsItsPlaceAndDeadline) {
  CableRequests requests;
  requests.on_request({7, 1}, fingerprint(1), "iPad", false, 10 * kSecond);
  // The user answered, but the save failed: the request is consumed.
  ASSERT_TRUE(requests.take());
  // The same iPad (fill 1) on a new serial keeps the deadline of its first ask, 10 + 120 = 130 s,
  // not 20 + 120.
  requests.on_request({7, 2}, fingerprint(1), "iPad", false, 20 * kSecond);
  const std::optional<CableRequest> pending = requests.pending(20 * kSecond);
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->link, (UsbLinkId{7, 2}));
  EXPECT_EQ(pending->deadline, 130 * kSecond);
}

TEST(CableRequestsTest, NameIsCleanedAndCut) {
  CableRequests requests;
  requests.on_request({7, 1}, fingerprint(1), "Bad\x01Name" + std::string(100, 'x'), false, 0);
  const std::optional<CableRequest> pending = requests.pending(0);
  ASSERT_TRUE(pending);
  // The control byte is removed and the name cut to 64 characters: 7 for BadName plus 57 x.
  EXPECT_EQ(pending->name, "BadName" + std::string(57, 'x'));
}

}  // namespace
}  // namespace tamrin
