/*
 * Keeps cable pairing requests: on_request filters and records a new prompt, pending shows it
 * until its deadline, and take hands it over.
 */
#include "core/host/cable_request.hpp"

#include <algorithm>
#include <utility>

#include "core/wire/display_name.hpp"

namespace tamrin {

void CableRequests::on_request(const UsbLinkId& link, const PeerFingerprint& fingerprint,
                               std::string_view name, bool trusted, std::uint64_t now) {
  const std::string clean = clean_display_name(name);
  // A link is remembered before the trusted check, so even a trusted iPad's link is not heard
  // again while it is among the last 16.
  if (std::find(recent_links_.begin(), recent_links_.end(), link) != recent_links_.end())
    return;
  recent_links_.push_back(link);
  if (recent_links_.size() > kRecentLinks)
    recent_links_.pop_front();

  if (trusted || pending(now))
    return;
  // The waiting fingerprint outlives a taken request, so the same iPad returning before its
  // deadline is prompted again without using a rate slot.
  if (waiting_ == fingerprint && now < waiting_until_) {
    // The same iPad came back on a new link: it keeps its place and its deadline.
    pending_ = CableRequest{link, fingerprint, clean, waiting_until_};
    return;
  }
  std::erase_if(request_times_,
                [now](std::uint64_t time) { return time <= now && now - time >= kRateWindow; });
  if (request_times_.size() >= kMaxRequests)
    return;
  request_times_.push_back(now);
  waiting_ = fingerprint;
  waiting_until_ = now + kWaitTime;
  pending_ = CableRequest{link, fingerprint, clean, waiting_until_};
}

std::optional<CableRequest> CableRequests::pending(std::uint64_t now) const {
  if (pending_ && now < pending_->deadline)
    return pending_;
  return std::nullopt;
}

std::optional<CableRequest> CableRequests::take() {
  return std::exchange(pending_, std::nullopt);
}

}  // namespace tamrin
