#include "core/trust/trust_state.hpp"

#include <array>

#include "core/crypto/random.hpp"
#include "core/wire/display_name.hpp"

namespace tamrin {

std::optional<AllowOutcome> AllowPromptAnswer::refusal() const {
  switch (kind) {
    case Kind::Accepted:
      return std::nullopt;
    case Kind::Declined:
      return AllowOutcome::declined();
    case Kind::BookFull:
      return AllowOutcome::book_full();
    case Kind::StorageFailed:
      return AllowOutcome::storage_failed();
  }
  return std::nullopt;
}

Result<TrustState, TrustStoreError> TrustState::open(std::shared_ptr<TrustStore> store) {
  auto loaded = store->load();
  if (!loaded)
    return Err{loaded.error()};
  TrustBook book = loaded->value_or(TrustBook{});
  return TrustState(std::move(store), std::move(book));
}

Result<void, TrustStoreError> TrustState::forget_all() {
  auto cleared = store_->clear();
  if (!cleared)
    return cleared;
  book_.forget_all();
  offer_.drop(OfferEnd::Forgotten);
  expected_ipad_.reset();
  return {};
}

OfferOpened TrustState::open_offer(const PeerFingerprint& own, std::string_view name,
                                   std::uint64_t now) {
  const std::uint32_t code_random = random_u32();
  std::array<std::uint8_t, 32> secret;
  fill_random(secret);
  return offer_.open(own, name, now, code_random, Secret32(std::move(secret)));
}

PairVerdict TrustState::verify_pairing(const PeerFingerprint& ipad, std::string_view ipad_name,
                                       PairMethod method, ByteView transcript, ByteView proof,
                                       std::uint64_t now) {
  auto confirmation = offer_.check_proof(method, transcript, proof, now);
  if (!confirmation)
    return {confirmation.error(), std::nullopt};

  TrustBook before = book_;
  std::optional<TrustBookEntry> entry = book_.find(ipad);
  if (!entry) {
    TrustBookEntry added{clean_display_name(ipad_name), ipad, 0,
                         method == PairMethod::Qr ? TrustOrigin::Qr : TrustOrigin::Code};
    // A full book is no wrong code: the offer stays open with its attempts as they were.
    if (book_.add_or_replace(added) == TrustBook::AddResult::BookFull)
      return {PairOutcome::book_full(), std::nullopt};
    entry = std::move(added);
  }
  // One offer serves one pairing, whether or not the save below succeeds.
  offer_.drop(OfferEnd::Used);
  if (!write_through(std::move(before)))
    return {PairOutcome::storage_failed(), std::nullopt};
  return {PairOutcome::accepted(*confirmation), std::move(entry)};
}

MayPair TrustState::may_pair(const PeerFingerprint& ipad, std::optional<std::string_view> name,
                             std::uint64_t now) {
  const bool expecting = expected_ipad_ && expected_ipad_->is_active(now);
  if (expecting && expected_ipad_->matches(ipad))
    return {MayPair::Kind::AllowedToPair, std::nullopt, PairRefusal::UnknownPeer, {}};
  if (auto entry = book_.find(ipad))
    return {MayPair::Kind::Trusted, std::move(entry), PairRefusal::UnknownPeer, {}};
  if (expecting) {
    if (++expected_ipad_->refusals >= ExpectedIpad::kMaxRefusals)
      expected_ipad_.reset();
    return {MayPair::Kind::Refused, std::nullopt, PairRefusal::CodeMismatch, {}};
  }
  if (name) {
    const NewPeerCheck check = book_.check_new_peer(ipad, *name, true);
    if (check.kind == NewPeerCheck::Kind::IdentityChanged)
      return {MayPair::Kind::Refused, std::nullopt, PairRefusal::IdentityChanged, check.expected};
  }
  if (offer_.is_open(now) || allow_.listening())
    return {MayPair::Kind::AllowedToPair, std::nullopt, PairRefusal::UnknownPeer, {}};
  return {MayPair::Kind::Refused, std::nullopt, PairRefusal::UnknownPeer, {}};
}

Result<void, AllowOutcome> TrustState::take_request(std::uint64_t connection,
                                                    const PeerFingerprint& ipad,
                                                    std::string_view name, std::uint64_t now) {
  return allow_.take_request(connection, ipad, name, now, book_, offer_.is_open(now));
}

std::optional<AllowPromptAnswer> TrustState::decide(const ShownAllowRequest& shown, bool accept,
                                                    std::uint64_t now) {
  auto request = allow_.take_decided(shown, accept, now);
  if (!request)
    return std::nullopt;
  using Kind = AllowPromptAnswer::Kind;
  if (!accept)
    return AllowPromptAnswer{Kind::Declined, request->connection, std::nullopt};
  if (auto existing = book_.find(shown.fingerprint))
    return AllowPromptAnswer{Kind::Accepted, request->connection, std::move(existing)};

  TrustBook before = book_;
  TrustBookEntry added{request->name, shown.fingerprint, 0, TrustOrigin::Allowed};
  if (book_.add_or_replace(added) == TrustBook::AddResult::BookFull)
    return AllowPromptAnswer{Kind::BookFull, request->connection, std::nullopt};
  if (!write_through(std::move(before)))
    return AllowPromptAnswer{Kind::StorageFailed, request->connection, std::nullopt};
  return AllowPromptAnswer{Kind::Accepted, request->connection, std::move(added)};
}

CablePairOutcome TrustState::commit_cable_pairing(std::string_view name,
                                                  const PeerFingerprint& ipad, bool compare_names) {
  using Kind = CablePairOutcome::Kind;
  const NewPeerCheck check = book_.check_new_peer(ipad, name, compare_names);
  switch (check.kind) {
    case NewPeerCheck::Kind::AlreadyPaired:
      return {Kind::AlreadyPaired, {}, std::nullopt};
    case NewPeerCheck::Kind::IdentityChanged:
      return {Kind::IdentityChanged, check.expected, std::nullopt};
    case NewPeerCheck::Kind::BookFull:
      return {Kind::BookFull, {}, std::nullopt};
    case NewPeerCheck::Kind::New:
      break;
  }
  TrustBook before = book_;
  if (book_.add_or_replace({clean_display_name(name), ipad, 0, TrustOrigin::Cable}) ==
      TrustBook::AddResult::BookFull)
    return {Kind::BookFull, {}, std::nullopt};
  if (auto saved = write_through(std::move(before)); !saved)
    return {Kind::StorageFailed, {}, saved.error()};
  return {Kind::Paired, {}, std::nullopt};
}

Result<void, TrustStoreError> TrustState::write_through(TrustBook before) {
  if (book_ == before)
    return {};
  auto saved = store_->save(book_);
  if (!saved)
    book_ = std::move(before);
  return saved;
}

}  // namespace tamrin
