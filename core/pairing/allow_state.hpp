#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "core/crypto/peer_fingerprint.hpp"
#include "core/pairing/allow_code.hpp"
#include "core/result.hpp"
#include "core/trust/trust_book.hpp"
#include "core/wire/results.hpp"

namespace tamrin {

// The one allow request being handled.
struct AllowRequestRecord {
  // Cleaned.
  std::string name;
  bool prompted = false;
  // Set when prompted.
  AllowCode code;
  // The Wi-Fi connection that asked.
  std::uint64_t connection = 0;
  PeerFingerprint fingerprint;
  std::uint64_t requested_at = 0;
  // Five seconds after the request until the prompt, then sixty after the prompt.
  std::uint64_t deadline = 0;
};

// A request as its prompt showed it to the user. A decision applies only to the pending request
// that matches it in all three, so an answer to a prompt whose request is gone can never decide a
// newer request of the same iPad whose code the user did not see.
struct ShownAllowRequest {
  std::uint64_t connection = 0;
  PeerFingerprint fingerprint;
  AllowCode code;
};

// The computer's side of the allow ceremony across all connections: whether it listens, the one
// pending request, and the limits that keep an iPad from pestering the user (declined iPads, a
// cool-down after each ending, five requests per ten minutes).
class AllowState {
 public:
  static constexpr std::uint64_t kRevealTime = 5'000'000'000;
  static constexpr std::uint64_t kAnswerTime = 60'000'000'000;
  static constexpr std::uint64_t kCoolDown = 10'000'000'000;
  static constexpr std::uint64_t kRequestWindow = 600'000'000'000;
  static constexpr std::size_t kRequestsPerWindow = 5;
  static constexpr std::size_t kDeclinedLimit = 16;

  bool listening() const { return listening_; }
  const std::optional<AllowRequestRecord>& pending() const { return pending_; }

  // Turning listening off drops the pending request without a cool-down; the connection whose
  // request was dropped is returned so that it can be told NotListening.
  std::optional<std::uint64_t> set_listening(bool on);

  // Takes up a request, or gives the outcome that refuses it. `offer_open` says whether a code
  // offer is open, which also lets iPads ask.
  Result<void, AllowOutcome> take_request(std::uint64_t connection,
                                          const PeerFingerprint& fingerprint, std::string_view name,
                                          std::uint64_t now, const TrustBook& book,
                                          bool offer_open);

  // Marks the request of this connection as shown to the user with its code. False when the
  // request is gone, belongs to another connection or was prompted already.
  bool prompt(std::uint64_t connection, AllowCode code, std::uint64_t now);

  // Removes the prompted, unexpired request that was shown and returns it; a decline also bars
  // the iPad and starts a cool-down. Nothing changes when no such request exists.
  std::optional<AllowRequestRecord> take_decided(const ShownAllowRequest& shown, bool accept,
                                                 std::uint64_t now);

  // Drops the request when its deadline has passed and starts a cool-down; returns its
  // connection.
  std::optional<std::uint64_t> expire(std::uint64_t now);

  // A request dropped before the prompt starts a cool-down, so reconnecting is no way around it.
  void connection_closed(std::uint64_t connection, std::uint64_t now);

 private:
  bool is_declined(const PeerFingerprint& fingerprint) const;

  bool listening_ = false;
  std::deque<std::uint64_t> request_times_;
  // Oldest first.
  std::deque<PeerFingerprint> declined_;
  std::optional<AllowRequestRecord> pending_;
  std::uint64_t cooling_until_ = 0;
};

}  // namespace tamrin
