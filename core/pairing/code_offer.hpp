#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.hpp"
#include "core/crypto/peer_fingerprint.hpp"
#include "core/pairing/secret32.hpp"
#include "core/result.hpp"
#include "core/wire/results.hpp"

namespace tamrin {

// The one open code-pairing offer: a ten-character code to type and an offer text to scan.
struct PairingOffer {
  // Random; carried only in the offer text.
  Secret32 secret;
  // This computer's cleaned display name.
  std::string name;
  // This computer's own fingerprint.
  PeerFingerprint fingerprint;
  std::uint32_t code_random = 0;
  std::uint32_t code_check = 0;
  std::uint64_t expires_at = 0;
  // Failed proofs so far.
  std::uint32_t attempts = 0;
  // No proof is examined before this time; 0 when not locked.
  std::uint64_t locked_until = 0;
};

// What the user is shown when an offer opens.
struct OfferOpened {
  std::string code_text;
  // Carries the offer secret: for the QR code and the tester's console only.
  std::string offer_text;
  std::uint8_t attempts_left = 0;
  std::uint64_t expires_at = 0;
};

struct OfferStatus {
  enum class Kind : std::uint8_t { Open, NoOffer, LockedOut };

  Kind kind = Kind::NoOffer;
  // LockedOut: nanoseconds until proofs are examined again.
  std::uint64_t time_left = 0;

  friend bool operator==(const OfferStatus&, const OfferStatus&) = default;
};

// Why no offer is open, for the log line of an iPad refused for want of one.
enum class OfferEnd : std::uint8_t { NeverOpened, Used, WrongCodes, Expired, Forgotten };

// "no pairing offer is open; the code was used", and so on.
std::string_view display_text(OfferEnd end);

// The offer's life: opened, tried with proofs, consumed by the first good one, dropped after the
// fifth bad one or when found expired. Bad proofs lock it for 1, 2, 4, then 8 seconds.
class CodeOffer {
 public:
  static constexpr std::uint64_t kLifetime = 120'000'000'000;
  static constexpr std::uint32_t kMaxAttempts = 5;

  // Replaces any open offer; the old code stops working at once. `code_random` keeps its low 25
  // bits; `name` is cleaned here.
  OfferOpened open(const PeerFingerprint& own, std::string_view name, std::uint64_t now,
                   std::uint32_t code_random, Secret32 secret);

  OfferStatus status(std::uint64_t now) const;

  // Exists, has not expired and has attempts left; a lock-out does not close it.
  bool is_open(std::uint64_t now) const;

  // Checks a proof against the offer. A good proof yields the confirmation the connector sends
  // back and leaves the offer in place (the caller drops it once the book has taken the iPad); a
  // bad one counts an attempt and locks the offer. Refusals come back as the PairOutcome to send.
  Result<Bytes32, PairOutcome> check_proof(PairMethod method, ByteView transcript, ByteView proof,
                                           std::uint64_t now);

  // `why`: Used once the book has taken the iPad, Forgotten with the book.
  void drop(OfferEnd why) {
    offer_.reset();
    ended_ = why;
  }

  // Why no offer is open at `now`; nothing while one is.
  std::optional<OfferEnd> ended(std::uint64_t now) const;

 private:
  std::optional<PairingOffer> offer_;
  // How the last offer went away; its expiry is read from the offer itself.
  OfferEnd ended_ = OfferEnd::NeverOpened;
};

}  // namespace tamrin
