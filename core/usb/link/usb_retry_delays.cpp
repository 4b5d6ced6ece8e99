#include "core/usb/link/usb_retry_delays.hpp"

#include <algorithm>
#include <array>

namespace tamrin {

namespace {

constexpr std::uint64_t kMillisecond = 1'000'000;

constexpr std::array<std::uint64_t, 5> kListenDelays{0, 500 * kMillisecond, 1000 * kMillisecond,
                                                     2000 * kMillisecond, 5000 * kMillisecond};
constexpr std::array<std::uint64_t, 4> kConnectDelays{0, 250 * kMillisecond, 500 * kMillisecond,
                                                      1000 * kMillisecond};
// An iPad that has failed this often is most likely not running the app; try it rarely.
constexpr std::uint64_t kSlowConnectAttempts = 300;
constexpr std::uint64_t kSlowConnectDelay = 5000 * kMillisecond;

}  // namespace

std::uint64_t listen_retry_delay(std::uint64_t attempts) {
  return kListenDelays[std::min<std::uint64_t>(attempts, 4)];
}

std::uint64_t connect_delay(std::uint64_t attempts) {
  if (attempts >= kSlowConnectAttempts)
    return kSlowConnectDelay;
  return kConnectDelays[std::clamp<std::uint64_t>(attempts, 1, 3)];
}

}  // namespace tamrin
