#include "core/pairing/code_offer.hpp"

#include <algorithm>
#include <array>

#include "core/crypto/hash.hpp"
#include "core/pairing/offer_text.hpp"
#include "core/pairing/pairing_code.hpp"
#include "core/pairing/pairing_time.hpp"
#include "core/wire/display_name.hpp"

namespace tamrin {

namespace {

// Lock-out after the first, second, third and every later failure.
constexpr std::array<std::uint64_t, 4> kLockOut{1 * kSecond, 2 * kSecond, 4 * kSecond, 8 * kSecond};

std::array<std::uint8_t, 4> big_endian(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
          static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

}  // namespace

OfferOpened CodeOffer::open(const PeerFingerprint& own, std::string_view name, std::uint64_t now,
                            std::uint32_t code_random, Secret32 secret) {
  PairingOffer offer;
  offer.code_random = code_random & kCodeHalfMask;
  offer.code_check = code_check(offer.code_random, own);
  offer.secret = std::move(secret);
  offer.name = clean_display_name(name);
  offer.fingerprint = own;
  offer.expires_at = now + kLifetime;

  OfferOpened opened{code_text(offer.code_random, offer.code_check),
                     offer_text(own, offer.secret, offer.name), kMaxAttempts, offer.expires_at};
  offer_ = std::move(offer);
  return opened;
}

std::string_view display_text(OfferEnd end) {
  switch (end) {
    case OfferEnd::NeverOpened:
      break;
    case OfferEnd::Used:
      return "no pairing offer is open; the code was used";
    case OfferEnd::WrongCodes:
      return "no pairing offer is open; the code was entered wrong 5 times";
    case OfferEnd::Expired:
      return "no pairing offer is open; the code expired";
    case OfferEnd::Forgotten:
      return "no pairing offer is open; it ended when the iPads were forgotten";
  }
  return "no pairing offer is open";
}

std::optional<OfferEnd> CodeOffer::ended(std::uint64_t now) const {
  if (is_open(now))
    return std::nullopt;
  // An offer found expired by a proof was dropped then; one nobody tried is still here.
  return offer_ ? OfferEnd::Expired : ended_;
}

OfferStatus CodeOffer::status(std::uint64_t now) const {
  if (!is_open(now))
    return {OfferStatus::Kind::NoOffer, 0};
  if (now < offer_->locked_until)
    return {OfferStatus::Kind::LockedOut, offer_->locked_until - now};
  return {OfferStatus::Kind::Open, 0};
}

bool CodeOffer::is_open(std::uint64_t now) const {
  return offer_ && now < offer_->expires_at && offer_->attempts < kMaxAttempts;
}

Result<Bytes32, PairOutcome> CodeOffer::check_proof(PairMethod method, ByteView transcript,
                                                    ByteView proof, std::uint64_t now) {
  if (!offer_)
    return Err{PairOutcome::no_offer()};
  if (!is_open(now)) {
    drop(OfferEnd::Expired);
    return Err{PairOutcome::no_offer()};
  }
  if (now < offer_->locked_until)
    return Err{PairOutcome::locked_out(whole_seconds_capped(offer_->locked_until - now))};

  // The typed code proves knowledge of code_random; the scanned text, of the secret.
  auto code_ikm = big_endian(offer_->code_random);
  const ByteView ikm = method == PairMethod::Qr ? offer_->secret.view() : ByteView(code_ikm);
  const Secret32 prk(hkdf_extract(label_bytes("lintra-pair-v1"), ikm));
  wipe(code_ikm);
  const Secret32 proof_key(hkdf_expand(prk.view(), label_bytes("ipad-proof")));
  const Secret32 confirm_key(hkdf_expand(prk.view(), label_bytes("mac-confirm")));

  if (proof.size() == 32 && hmac_verify(proof_key.view(), transcript, proof))
    return hmac_sha256(confirm_key.view(), transcript);

  const std::uint32_t before = offer_->attempts;
  offer_->attempts = before + 1;
  offer_->locked_until = now + kLockOut[std::min<std::uint32_t>(before, 3)];
  if (offer_->attempts >= kMaxAttempts)
    drop(OfferEnd::WrongCodes);
  return Err{PairOutcome::wrong_code(static_cast<std::uint8_t>(kMaxAttempts - 1 - before))};
}

}  // namespace tamrin
