// The host's side of links over the USB cable: the one-iPad rule from the moment a link opens,
// admission with cable priority once both sides have sent verdict 0, the cable pairing request
// of an unpaired iPad, and the tray's view of that request. The links' sessions run beside the
// USB link manager.
#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "connector/host/host.hpp"
#include "connector/host/host_step.hpp"
#include "connector/log.hpp"
#include "core/pairing/cable_code.hpp"

namespace tamrin {

void Host::attach_identity(std::shared_ptr<const LinkIdentity> identity) {
  std::lock_guard lock(mutex_);
  identity_ = std::move(identity);
}

void Host::attach_cable_links(std::shared_ptr<LinkSender> links) {
  std::lock_guard lock(mutex_);
  cable_links_ = std::move(links);
}

void Host::on_opened(const LinkKey& link) {
  const std::optional<UsbLinkId> usb = link.usb_link();
  if (!usb)
    return;
  run([&](Step&) {
    usb_links_.insert_or_assign(*usb, false);
    link_fingerprints_[link] = std::nullopt;
  });
}

void Host::on_identified(const LinkKey& link, const PeerFingerprint& fingerprint) {
  run([&](Step&) {
    const std::optional<UsbLinkId> usb = link.usb_link();
    if (usb && usb_links_.contains(*usb))
      link_fingerprints_[link] = fingerprint;
  });
}

void Host::on_cable_request(const LinkKey& link, const PeerCertificate& peer, bool trusted,
                            std::uint64_t now) {
  const std::optional<UsbLinkId> usb = link.usb_link();
  if (!usb)
    return;
  run([&](Step&) {
    if (usb_links_.contains(*usb))
      cable_requests_.on_request(*usb, peer.fingerprint, peer.name, trusted, now);
  });
}

bool Host::on_usb_proven(const UsbLinkId& link, const PeerFingerprint& fingerprint) {
  bool admitted = false;
  run([&](Step& step) {
    const auto open = usb_links_.find(link);
    if (open == usb_links_.end())
      return;
    open->second = true;
    if (suspended_) {
      // Closed, it would be connected again at once and prove itself again, over and over
      // while the desktop is away; open and not admitted, it costs a keep-alive.
      step.notes.log(LogLevel::Info,
                     fmt::format("USB: {} is kept waiting: this computer is locked or asleep",
                                 display_text(link)));
      return;
    }
    admitted = admit_usb_link(link, fingerprint, clock_(), step);
  });
  return admitted;
}

bool Host::admit_usb_link(const UsbLinkId& link, const PeerFingerprint& fingerprint,
                          std::uint64_t now, Step& step) {
  const LinkKey key = LinkKey::usb(link);
  // Another iPad's Wi-Fi sessions give way to the one on the cable.
  std::vector<LinkKey> taken_over;
  for (const auto& [other, other_fingerprint] : link_fingerprints_)
    if (other.is_wifi() && other_fingerprint != fingerprint)
      taken_over.push_back(other);

  const AdmitResult admission = arbiter_.admit(key, now, kCablePriority);
  if (admission.outcome == AdmitOutcome::Refused) {
    step.notes.log(LogLevel::Warning,
                   fmt::format("USB: {} refused: connection limit reached", display_text(link)));
    end_usb_link(link, GoodbyeReason::Shutdown, step);
    return false;
  }
  if (admission.outcome == AdmitOutcome::Evicted && admission.victim) {
    close_victim(*admission.victim, step);
    // Closed once: the victim may be one of the sessions taken over.
    std::erase(taken_over, *admission.victim);
  }
  step.notes.log(LogLevel::Info, fmt::format("iPad connected over USB: {} (identity verified)",
                                             short_text(fingerprint)));
  for (const LinkKey& other : taken_over) {
    // The text "another iPad took over on the USB cable" does not travel over Wi-Fi: the
    // Goodbye carries Replaced.
    forget_link(other, kWifiSessionClosed, step);
    step.closes.push_back({other, GoodbyeReason::Replaced});
  }
  return true;
}

void Host::admit_waiting_usb_links(std::uint64_t now, Step& step) {
  std::vector<std::pair<UsbLinkId, PeerFingerprint>> waiting;
  for (const auto& [link, proven] : usb_links_) {
    const auto fingerprint = link_fingerprints_.find(LinkKey::usb(link));
    if (proven && fingerprint != link_fingerprints_.end() && fingerprint->second &&
        !arbiter_.contains(LinkKey::usb(link)))
      waiting.emplace_back(link, *fingerprint->second);
  }
  for (const auto& [link, fingerprint] : waiting) {
    // An earlier admission may have evicted this one.
    if (usb_links_.contains(link))
      admit_usb_link(link, fingerprint, now, step);
  }
}

void Host::end_usb_link(const UsbLinkId& link, GoodbyeReason reason, Step& step) {
  forget_link(LinkKey::usb(link), kUsbLinkClosed, step);
  step.closes.push_back({LinkKey::usb(link), reason});
}

void Host::close_victim(const LinkKey& victim, Step& step) {
  forget_link(victim, victim.is_usb() ? kUsbLinkClosed : kWifiSessionClosed, step);
  step.closes.push_back({victim, GoodbyeReason::Replaced});
}

std::optional<CablePrompt> Host::cable_prompt() const {
  std::lock_guard lock(mutex_);
  std::optional<CableRequest> request = cable_requests_.pending(clock_());
  if (!request || !identity_)
    return std::nullopt;
  std::optional<std::string> code =
      cable_code(identity_->fingerprint.bytes, request->fingerprint.bytes);
  if (!code)
    return std::nullopt;
  return CablePrompt{std::move(*request), std::move(*code)};
}

std::optional<CablePairOutcome> Host::commit_cable_request(const CablePrompt& shown) {
  std::optional<CableRequest> request;
  std::shared_ptr<SharedTrustState> trust;
  {
    std::lock_guard lock(mutex_);
    // Only the iPad whose code the user compared may enter the book. Another iPad's request,
    // made while the question was open, stays pending for a prompt of its own.
    const std::optional<CableRequest> pending = cable_requests_.pending(clock_());
    if (!pending || pending->fingerprint == shown.request.fingerprint)
      request = cable_requests_.take();
    trust = trust_;
    if (request && request != pending)
      request.reset();
  }
  if (!request || !trust)
    return std::nullopt;
  return trust->with([&](TrustState& state) {
    return state.commit_cable_pairing(request->name, request->fingerprint, false);
  });
}

}  // namespace tamrin
