/*
 * Checks the listen and connect retry delays against tables of attempt counts and expected
 * nanosecond delays, up to UINT64_MAX.
 */
#include "core/usb/link/usb_retry_delays.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace tamrin {
namespace {

// One millisecond in nanoseconds, so 500 * kMs is half a second.
constexpr std::uint64_t kMs = 1'000'000;

TEST(UsbRetryDelays, ListenLadder) {
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> cases{
      {0, 0},          {1, 500 * kMs},  {2, 1000 * kMs},  {3, 2000 * kMs},
      {4, 5000 * kMs}, {5, 5000 * kMs}, {63, 5000 * kMs}, {UINT64_MAX, 5000 * kMs},
  };
  for (const auto& [attempts, delay] : cases)
    EXPECT_EQ(listen_retry_delay(attempts), delay) << attempts;
}

// Connect waits 250 ms even at zero attempts, and only steps up to 5000 ms at attempt 300.
TEST(UsbRetryDelays, ConnectLadder) {
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> cases{
      {0, 250 * kMs},  {1, 250 * kMs},    {2, 500 * kMs},    {3, 1000 * kMs},
      {4, 1000 * kMs}, {299, 1000 * kMs}, {300, 5000 * kMs}, {UINT64_MAX, 5000 * kMs},
  };
  for (const auto& [attempts, delay] : cases)
    EXPECT_EQ(connect_delay(attempts), delay) << attempts;
}

}  // namespace
}  // namespace tamrin
