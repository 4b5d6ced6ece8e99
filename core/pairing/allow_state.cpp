/*
 * Keeps the one pending allow request and the limits around it across connections. take_request
 * admits a request after ordered refusal checks. prompt attaches the code and moves the deadline
 * from the reveal window to the answer window. take_decided, expire, connection_closed or
 * set_listening(false) end the request. A decline bars the fingerprint in a bounded list.
 * Declines, expiry and closes before the prompt all set a cool-down that take_request checks.
 */
#include "core/pairing/allow_state.hpp"

#include <algorithm>

#include "core/pairing/pairing_time.hpp"
#include "core/wire/display_name.hpp"

namespace tamrin {

// A connection is returned only when listening is turned off while a request is pending.
std::optional<std::uint64_t> AllowState::set_listening(bool on) {
  listening_ = on;
  if (on || !pending_)
    return std::nullopt;
  const std::uint64_t connection = pending_->connection;
  pending_.reset();
  return connection;
}

Result<void, AllowOutcome> AllowState::take_request(std::uint64_t connection,
                                                    const PeerFingerprint& fingerprint,
                                                    std::string_view name, std::uint64_t now,
                                                    const TrustBook& book, bool offer_open) {
  // The first failing check is the one reported, so a full trust book outranks every other
  // refusal.
  if (book.is_full_for(fingerprint))
    return Err{AllowOutcome::book_full()};
  if (!listening_ && !offer_open)
    return Err{AllowOutcome::not_listening()};
  if (is_declined(fingerprint))
    return Err{AllowOutcome::declined()};
  // The same connection asking again passes, replaces its own request and clears its prompt and
  // code.
  if (pending_ && pending_->connection != connection)
    return Err{AllowOutcome::busy()};
  if (now < cooling_until_)
    return Err{AllowOutcome::cooling_down(whole_seconds_capped(cooling_until_ - now))};

  // Timestamps older than ten minutes drop off. With five still inside, the wait runs until the
  // oldest leaves; an oldest request seven minutes ago means about three minutes.
  while (!request_times_.empty() && request_times_.front() + kRequestWindow <= now)
    request_times_.pop_front();
  if (request_times_.size() >= kRequestsPerWindow) {
    const std::uint64_t frees_at = request_times_.front() + kRequestWindow;
    return Err{AllowOutcome::cooling_down(whole_seconds_capped(frees_at - now))};
  }

  request_times_.push_back(now);
  pending_ =
      AllowRequestRecord{clean_display_name(name), false, AllowCode{}, connection, fingerprint, now,
                         now + kRevealTime};
  return {};
}

bool AllowState::prompt(std::uint64_t connection, AllowCode code, std::uint64_t now) {
  if (!pending_ || pending_->connection != connection || pending_->prompted)
    return false;
  pending_->prompted = true;
  pending_->code = code;
  pending_->deadline = now + kAnswerTime;
  return true;
}

std::optional<AllowRequestRecord> AllowState::take_decided(const ShownAllowRequest& shown,
                                                           bool accept, std::uint64_t now) {
  // A late answer, or one for another connection, fingerprint or code, changes nothing.
  if (!pending_ || now >= pending_->deadline || !pending_->prompted ||
      pending_->connection != shown.connection || pending_->fingerprint != shown.fingerprint ||
      pending_->code != shown.code)
    return std::nullopt;
  std::optional<AllowRequestRecord> request = std::move(pending_);
  pending_.reset();
  if (!accept) {
    // Erase before append moves a repeated decline to the newest end without duplicates. Past 16
    // entries the oldest are dropped.
    std::erase(declined_, shown.fingerprint);
    declined_.push_back(shown.fingerprint);
    while (declined_.size() > kDeclinedLimit)
      declined_.pop_front();
    cooling_until_ = now + kCoolDown;
  }
  return request;
}

std::optional<std::uint64_t> AllowState::expire(std::uint64_t now) {
  if (!pending_ || now < pending_->deadline)
    return std::nullopt;
  const std::uint64_t connection = pending_->connection;
  pending_.reset();
  cooling_until_ = now + kCoolDown;
  return connection;
}

void AllowState::connection_closed(std::uint64_t connection, std::uint64_t now) {
  if (!pending_ || pending_->connection != connection)
    return;
  // Closing after the prompt ends the request without a cool-down.
  if (!pending_->prompted)
    cooling_until_ = now + kCoolDown;
  pending_.reset();
}

bool AllowState::is_declined(const PeerFingerprint& fingerprint) const {
  return std::find(declined_.begin(), declined_.end(), fingerprint) != declined_.end();
}

}  // namespace tamrin
