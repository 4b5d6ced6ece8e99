#pragma once

#include <cstdint>
#include <optional>

#include "connector/platform/service_advertiser.hpp"

namespace tamrin {

// How long the tray waits between advertisement attempts, in host-clock nanoseconds.
struct AdvertisementTiming {
  // After the first failure; each further failure doubles the wait up to `longest_retry`.
  std::uint64_t first_retry = 5'000'000'000;
  std::uint64_t longest_retry = 300'000'000'000;
  // After a resume or an address change, so that a burst of changes (Wi-Fi coming up after a
  // resume) leads to one attempt, made once the new addresses are in place.
  std::uint64_t settle = 2'000'000'000;
};

// When the tray next tries to advertise. At sign-in or after a resume the network is often not
// up yet, so a failed registration is tried again with a growing wait; one that worked is made
// again when the computer resumes or its addresses change, since it named the old ones. No
// clock, no I/O: the times are handed in.
class AdvertisementSchedule {
 public:
  // The first attempt is due at `now`.
  explicit AdvertisementSchedule(std::uint64_t now, AdvertisementTiming timing = {});

  // When the next attempt is due; nothing while the advertisement stands and nothing changed,
  // and nothing for good after a name that cannot be advertised.
  std::optional<std::uint64_t> next_attempt() const { return next_; }

  // An attempt ended at `now`, with nothing or its error.
  void attempted(std::uint64_t now, const std::optional<AdvertiseError>& error);
  // The computer resumed, or its network addresses changed, at `now`.
  void network_changed(std::uint64_t now);

 private:
  AdvertisementTiming timing_;
  std::optional<std::uint64_t> next_;
  // The wait after the next failure.
  std::uint64_t retry_wait_;
  bool bad_name_ = false;
};

}  // namespace tamrin
