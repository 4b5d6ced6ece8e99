/*
 * Tests accept_datagram, which decides what each pen datagram yields. Nothing is decoded before
 * the link is established. A datagram that fails to decode, or that needs a newer link version,
 * comes back Malformed and leaves the window unchanged. Decoded samples go through the
 * FreshnessWindow: a version 1 datagram releases or drops its one sample, and a version 2 datagram
 * can also release history samples that fill a gap before the current one, returned as a list. The
 * debug text of each result kind is checked at the end.
 */
#include "core/link/datagram_acceptance.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/pen_bytes.hpp"

namespace tamrin {
namespace {

using test::datagram_v1;
using test::datagram_v2;
using test::numbered_sample;

// Times are in nanoseconds, so kNow is 20 s.
constexpr std::uint64_t kMs = 1'000'000;
constexpr std::uint64_t kNow = 20'000 * kMs;
constexpr std::uint8_t kLinkVersion = 7;

// Copies the released samples into a vector so whole results can be compared with EXPECT_EQ.
std::vector<PenSampleBytes> released(const DatagramResult& result) {
  const auto samples = released_samples(result);
  return {samples.begin(), samples.end()};
}

class DatagramAcceptance : public ::testing::Test {
 protected:
  DatagramResult accept(const Bytes& bytes, std::uint8_t link_version = kLinkVersion,
                        std::uint64_t now = kNow) {
    // The true marks the link as established; 402 passes false to test the refusal.
    return accept_datagram(window_, bytes, link_version, true, now);
  }

  FreshnessWindow window_;
};

TEST_F(DatagramAcceptance, NothingBeforeTheLinkIsEstablished) {
  const DatagramResult result = accept_datagram(window_, datagram_v1(1, kNow), 7, false, kNow);
  EXPECT_TRUE(std::holds_alternative<DatagramNotEstablished>(result));
  // The window's highest sequence stays 0, so nothing reached it.
  EXPECT_EQ(window_.highest(), 0u);
  // Not even decoded.
  EXPECT_TRUE(std::holds_alternative<DatagramNotEstablished>(
      accept_datagram(window_, Bytes{1, 2, 3}, 7, false, kNow)));
}

TEST_F(DatagramAcceptance, MalformedDatagramsChangeNothing) {
  Bytes bytes = datagram_v1(5, kNow);
  // Byte 3 is read as the type, so writing 2 there produces unknown_type(2).
  bytes[3] = 2;
  const DatagramResult result = accept(bytes);
  ASSERT_TRUE(std::holds_alternative<DatagramMalformed>(result));
  EXPECT_EQ(std::get<DatagramMalformed>(result).error, WireError::unknown_type(2));
  EXPECT_EQ(window_.highest(), 0u);
}

TEST_F(DatagramAcceptance, HistoryNeedsLinkVersionFour) {
  // A version 2 datagram on link version 3 is refused whether its history is empty or not.
  for (std::size_t count : {0u, 3u}) {
    const DatagramResult result = accept(datagram_v2(10, kNow, count), 3);
    ASSERT_TRUE(std::holds_alternative<DatagramMalformed>(result)) << count;
    EXPECT_EQ(std::get<DatagramMalformed>(result).error, WireError::unsupported_version(2));
    EXPECT_EQ(window_.highest(), 0u);
  }
  EXPECT_EQ(released(accept(datagram_v2(10, kNow, 0), 4)),
            std::vector<PenSampleBytes>{numbered_sample(10)});
  // Version 1 is fine on any link.
  EXPECT_TRUE(std::holds_alternative<DatagramReleased>(accept(datagram_v1(11, kNow), 1)));
}

TEST_F(DatagramAcceptance, VersionOneReleasesOrDrops) {
  EXPECT_EQ(released(accept(datagram_v1(1, kNow))),
            std::vector<PenSampleBytes>{numbered_sample(1)});
  // Sending sequence 1 a second time is reported as a Duplicate and releases nothing.
  const DatagramResult again = accept(datagram_v1(1, kNow));
  ASSERT_TRUE(std::holds_alternative<DatagramDropped>(again));
  EXPECT_EQ(std::get<DatagramDropped>(again).verdict, FreshnessVerdict::Duplicate);
  EXPECT_TRUE(released(again).empty());
}

TEST_F(DatagramAcceptance, VersionTwoResults) {
  struct Case {
    const char* name;
    std::uint64_t highest;  // 0: a new window
    Bytes datagram;
    std::vector<std::uint32_t> released;  // sample numbers, in release order
    bool list;
    FreshnessVerdict dropped;  // when nothing is released
  };
  using V = FreshnessVerdict;
  // Cases that release history come back as a list; the current sample alone is a plain release.
  const Case cases[] = {
      {"gap filled, then the current", 7, datagram_v2(10, kNow, 3), {8, 9, 10}, true, V::Fresh},
      {"no gap: the current alone", 9, datagram_v2(10, kNow, 3), {10}, false, V::Fresh},
      {"empty history", 9, datagram_v2(10, kNow, 0), {10}, false, V::Fresh},
      {"repeated datagram", 10, datagram_v2(10, kNow, 3), {}, false, V::Duplicate},
      // Sent 70 ms before it arrived, against a best delay of 0 set by the opening sample; its
      // history entries are older still.
      {"history and current stale", 7, datagram_v2(10, kNow - 70 * kMs, 2), {}, false, V::Stale},
  };
  for (const Case& c : cases) {
    FreshnessWindow window;
    // Primes the window with a sample whose timestamp equals its arrival, setting the best delay
    // to 0, and makes c.highest the highest sequence seen.
    if (c.highest > 0) {
      ASSERT_EQ(window.check(c.highest, kNow - 100 * kMs, kNow - 100 * kMs), V::Fresh) << c.name;
    }
    const DatagramResult result = accept_datagram(window, c.datagram, kLinkVersion, true, kNow);
    std::vector<PenSampleBytes> expected;
    for (std::uint32_t number : c.released)
      expected.push_back(numbered_sample(number));
    EXPECT_EQ(released(result), expected) << c.name << ": " << debug_text(result);
    // With highest 9 there is no gap, so the three history entries add nothing and the result is
    // not a list.
    EXPECT_EQ(std::holds_alternative<DatagramReleasedList>(result), c.list) << c.name;
    if (c.released.empty()) {
      ASSERT_TRUE(std::holds_alternative<DatagramDropped>(result)) << c.name;
      EXPECT_EQ(std::get<DatagramDropped>(result).verdict, c.dropped) << c.name;
    }
  }
}

TEST(DatagramResult, DebugForms) {
  DatagramReleasedList list;
  // The count appears in the debug form as ReleasedList(2).
  list.count = 2;
  const std::pair<DatagramResult, const char*> cases[] = {
      {DatagramReleased{}, "Released"},
      {list, "ReleasedList(2)"},
      {DatagramDropped{FreshnessVerdict::TooFarAhead}, "Dropped(TooFarAhead)"},
      {DatagramMalformed{WireError::wrong_length(56, 55)},
       "Malformed(WrongLength { expected: 56, actual: 55 })"},
      {DatagramNotEstablished{}, "NotEstablished"},
  };
  for (const auto& [result, text] : cases)
    EXPECT_EQ(debug_text(result), text);
}

}  // namespace
}  // namespace tamrin
