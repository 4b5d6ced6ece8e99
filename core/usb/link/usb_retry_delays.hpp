#pragma once

#include <cstdint>

namespace tamrin {

// Delay before the next listen attempt after `attempts` consecutive attempts that were not
// accepted: 0.5 s after the first, then 1 s, 2 s, and 5 s from the fourth on.
std::uint64_t listen_retry_delay(std::uint64_t attempts);

// Once the ladder is used up, usbmuxd is still tried this often: a device service installed or
// started late then brings the cable back without a restart.
inline constexpr std::uint64_t kListenPollDelay = 60'000'000'000;

// Delay before the next connection to a device after `attempts` attempts since its last
// established link: 250 ms, 500 ms, then 1 s; 5 s from 300 attempts on.
std::uint64_t connect_delay(std::uint64_t attempts);

}  // namespace tamrin
