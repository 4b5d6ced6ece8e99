#include "connector/tray/advertisement_schedule.hpp"

#include <algorithm>
#include <limits>

namespace tamrin {
namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

}  // namespace

AdvertisementSchedule::AdvertisementSchedule(std::uint64_t now, AdvertisementTiming timing)
    : timing_(timing), next_(now), retry_wait_(timing.first_retry) {}

void AdvertisementSchedule::attempted(std::uint64_t now,
                                      const std::optional<AdvertiseError>& error) {
  if (!error) {
    next_.reset();
    retry_wait_ = timing_.first_retry;
    return;
  }
  // The display name is fixed for the run: trying it again cannot help.
  if (error->kind == AdvertiseError::Kind::BadName) {
    bad_name_ = true;
    next_.reset();
    return;
  }
  next_ = saturating_add(now, retry_wait_);
  retry_wait_ = std::min(timing_.longest_retry, saturating_add(retry_wait_, retry_wait_));
}

void AdvertisementSchedule::network_changed(std::uint64_t now) {
  if (bad_name_)
    return;
  // A later change moves the attempt on again: one attempt after the burst, not one per change.
  next_ = saturating_add(now, timing_.settle);
  retry_wait_ = timing_.first_retry;
}

}  // namespace tamrin
