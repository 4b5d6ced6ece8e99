#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "core/bytes.hpp"
#include "core/crypto/peer_fingerprint.hpp"
#include "core/pairing/allow_code.hpp"
#include "core/pairing/allow_state.hpp"
#include "core/pairing/cable_pair_outcome.hpp"
#include "core/pairing/code_offer.hpp"
#include "core/pairing/pair_permission.hpp"
#include "core/result.hpp"
#include "core/trust/trust_book.hpp"
#include "core/trust/trust_store.hpp"
#include "core/wire/results.hpp"

namespace tamrin {

// The verdict on a pairing proof; Accepted carries the iPad's book entry.
struct PairVerdict {
  PairOutcome outcome;
  std::optional<TrustBookEntry> entry;
};

// The user's answer to an allow prompt, once it has been applied to the book.
struct AllowPromptAnswer {
  enum class Kind : std::uint8_t { Accepted, Declined, BookFull, StorageFailed };

  Kind kind = Kind::Declined;
  // The connection the request came on, which receives the AllowResult.
  std::uint64_t connection = 0;
  // Accepted: the iPad's book entry.
  std::optional<TrustBookEntry> entry;

  // The outcome to send for anything but Accepted, whose confirmation the session computes.
  std::optional<AllowOutcome> refusal() const;
};

// Everything trust decisions rest on: the paired iPads and the state of the pairing ceremonies,
// kept together so that a ceremony's check and its book change happen in one step. Not
// thread-safe by itself; SharedTrustState puts it behind the one lock.
//
// Every book change is written through to the store before the call returns; a failed write
// puts the book back as it was, so memory and store always agree.
class TrustState {
 public:
  // Loads the book; nothing stored gives an empty book.
  static Result<TrustState, TrustStoreError> open(std::shared_ptr<TrustStore> store);

  // The book.
  const TrustBook& book() const { return book_; }
  bool is_trusted(const PeerFingerprint& fingerprint) const {
    return book_.is_trusted(fingerprint);
  }
  std::optional<TrustBookEntry> find(const PeerFingerprint& fingerprint) const {
    return book_.find(fingerprint);
  }
  NewPeerCheck check_new_peer(const PeerFingerprint& fingerprint, std::string_view name,
                              bool compare_names) const {
    return book_.check_new_peer(fingerprint, name, compare_names);
  }
  // Clears the store first; only when that works are the book, the code offer and the
  // expected-iPad permission dropped. The allow ceremony is left alone.
  Result<void, TrustStoreError> forget_all();

  // Code pairing.
  OfferOpened open_offer(const PeerFingerprint& own, std::string_view name, std::uint64_t now);
  OfferStatus offer_status(std::uint64_t now) const { return offer_.status(now); }
  std::optional<OfferEnd> offer_ended(std::uint64_t now) const { return offer_.ended(now); }
  PairVerdict verify_pairing(const PeerFingerprint& ipad, std::string_view ipad_name,
                             PairMethod method, ByteView transcript, ByteView proof,
                             std::uint64_t now);
  // Whether a connecting iPad is trusted, may pair, or is refused. `name` is the certificate's
  // name when the caller has one. A mismatch against the expected-iPad permission counts
  // towards its refusals.
  MayPair may_pair(const PeerFingerprint& ipad, std::optional<std::string_view> name,
                   std::uint64_t now);

  // The allow ceremony.
  bool listening() const { return allow_.listening(); }
  std::optional<std::uint64_t> set_listening(bool on) { return allow_.set_listening(on); }
  Result<void, AllowOutcome> take_request(std::uint64_t connection, const PeerFingerprint& ipad,
                                          std::string_view name, std::uint64_t now);
  bool prompt(std::uint64_t connection, AllowCode code, std::uint64_t now) {
    return allow_.prompt(connection, code, now);
  }
  // Nothing when the shown request is not the one pending, prompted and unexpired.
  std::optional<AllowPromptAnswer> decide(const ShownAllowRequest& shown, bool accept,
                                          std::uint64_t now);
  std::optional<std::uint64_t> expire_allow(std::uint64_t now) { return allow_.expire(now); }
  void connection_closed(std::uint64_t connection, std::uint64_t now) {
    allow_.connection_closed(connection, now);
  }
  const std::optional<AllowRequestRecord>& pending_allow() const { return allow_.pending(); }

  // Pairing over the USB cable, after the user compared the cable codes.
  CablePairOutcome commit_cable_pairing(std::string_view name, const PeerFingerprint& ipad,
                                        bool compare_names);

 private:
  TrustState(std::shared_ptr<TrustStore> store, TrustBook book)
      : store_(std::move(store)), book_(std::move(book)) {}

  // Saves the book unless it still equals `before`; a failed save puts `before` back.
  Result<void, TrustStoreError> write_through(TrustBook before);

  std::shared_ptr<TrustStore> store_;
  TrustBook book_;
  CodeOffer offer_;
  // Read by may_pair and dropped by forget_all; nothing in this build grants one.
  std::optional<ExpectedIpad> expected_ipad_;
  AllowState allow_;
};

}  // namespace tamrin
