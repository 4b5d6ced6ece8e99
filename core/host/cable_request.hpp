#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "core/crypto/peer_fingerprint.hpp"
#include "core/receiver/usb_link_id.hpp"

namespace tamrin {

// An unpaired iPad on the cable that proved its identity and waits for the user to pair it.
struct CableRequest {
  UsbLinkId link;
  PeerFingerprint fingerprint;
  // Cleaned, at most 64 bytes.
  std::string name;
  // Host clock; the request is over from this time on.
  std::uint64_t deadline = 0;

  friend bool operator==(const CableRequest&, const CableRequest&) = default;
};

// What the tray shows for the pending request: the iPad's name and the code both screens show.
struct CablePrompt {
  CableRequest request;
  // "01AB-23CD-45EF-6789".
  std::string code;
};

// The host's bookkeeping of cable pairing requests: one pending at a time, at most 3 new ones in
// 10 minutes, and a link that asked once is not heard again, so a plugged-in iPad cannot flood
// the user with prompts. Pure: the host's lock guards it and the caller passes the time.
class CableRequests {
 public:
  static constexpr std::uint64_t kWaitTime = 120'000'000'000;
  static constexpr std::uint64_t kRateWindow = 600'000'000'000;
  static constexpr std::size_t kMaxRequests = 3;
  static constexpr std::size_t kRecentLinks = 16;

  // The iPad on `link` proved its identity and is not paired. `trusted`: whether the trust book
  // holds it by now.
  void on_request(const UsbLinkId& link, const PeerFingerprint& fingerprint, std::string_view name,
                  bool trusted, std::uint64_t now);

  // The pending request while its deadline has not passed.
  std::optional<CableRequest> pending(std::uint64_t now) const;
  // Takes the pending request out whatever its deadline; the caller judges it.
  std::optional<CableRequest> take();

 private:
  std::deque<UsbLinkId> recent_links_;
  std::deque<std::uint64_t> request_times_;
  std::optional<PeerFingerprint> waiting_;
  std::uint64_t waiting_until_ = 0;
  std::optional<CableRequest> pending_;
};

}  // namespace tamrin
