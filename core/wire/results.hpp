#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace tamrin {

// A nonce, proof, commitment or confirmation as it travels in a control record.
using Bytes32 = std::array<std::uint8_t, 32>;

// The connector's answer to Hello; the value is the wire code.
enum class HelloResult : std::uint8_t {
  Accepted = 0,
  VersionUnsupported = 1,
  ControllerBusy = 2,
  DatagramTooSmall = 3,
  PairingRequired = 4,
};

// Why a link ends politely; the value is the wire code.
enum class GoodbyeReason : std::uint8_t {
  UserDisconnect = 1,
  Timeout = 2,
  ProtocolError = 3,
  Replaced = 4,
  Shutdown = 5,
};

// How the iPad's user entered the pairing code; the value is the wire code.
enum class PairMethod : std::uint8_t {
  Code = 1,
  Qr = 2,
};

// "Accepted", "PairingRequired", ...
std::string debug_text(HelloResult result);
std::string debug_text(GoodbyeReason reason);
std::string debug_text(PairMethod method);

// The shape every ceremony verdict shares: a kind that is the wire code, one byte of detail that
// only some kinds carry, and the confirmation an accepting verdict carries. Only the kind's own
// detail is kept; the others read as 0, so two equal verdicts always encode to the same bytes.
template <typename KindT>
class CeremonyVerdict {
 public:
  using Kind = KindT;

  Kind kind() const { return kind_; }
  // The result code on the wire.
  std::uint8_t code() const { return static_cast<std::uint8_t>(kind_); }
  bool is_accepted() const { return kind_ == Kind::Accepted; }
  // Accepted only; all zero otherwise.
  const Bytes32& confirmation() const { return confirmation_; }

  friend bool operator==(const CeremonyVerdict&, const CeremonyVerdict&) = default;

 protected:
  explicit CeremonyVerdict(Kind kind, std::uint8_t detail = 0, const Bytes32& confirmation = {})
      : kind_(kind), detail_(detail), confirmation_(confirmation) {}

  // The detail when the verdict is of `kind`; 0 otherwise.
  std::uint8_t detail_of(Kind kind) const { return kind_ == kind ? detail_ : 0; }

 private:
  Kind kind_;
  std::uint8_t detail_;
  Bytes32 confirmation_;
};

enum class PairOutcomeKind : std::uint8_t {
  Accepted = 0,
  WrongCode = 1,
  NoOffer = 2,
  LockedOut = 3,
  BookFull = 4,
  VersionUnsupported = 5,
  StorageFailed = 6,
};

// The verdict of a pairing attempt.
class PairOutcome : public CeremonyVerdict<PairOutcomeKind> {
 public:
  static PairOutcome accepted(const Bytes32& confirmation) {
    return PairOutcome(Kind::Accepted, 0, confirmation);
  }
  static PairOutcome wrong_code(std::uint8_t attempts_left) {
    return PairOutcome(Kind::WrongCode, attempts_left);
  }
  static PairOutcome no_offer() { return PairOutcome(Kind::NoOffer); }
  // seconds: the lock-out time left, rounded up and capped at 255 by the caller.
  static PairOutcome locked_out(std::uint8_t seconds) {
    return PairOutcome(Kind::LockedOut, seconds);
  }
  static PairOutcome book_full() { return PairOutcome(Kind::BookFull); }
  static PairOutcome version_unsupported() { return PairOutcome(Kind::VersionUnsupported); }
  static PairOutcome storage_failed() { return PairOutcome(Kind::StorageFailed); }

  // WrongCode only; 0 otherwise.
  std::uint8_t attempts_left() const { return detail_of(Kind::WrongCode); }
  // LockedOut only; 0 otherwise.
  std::uint8_t seconds() const { return detail_of(Kind::LockedOut); }

 private:
  using CeremonyVerdict::CeremonyVerdict;
};

enum class AllowOutcomeKind : std::uint8_t {
  Accepted = 0,
  Declined = 1,
  Busy = 2,
  NotListening = 3,
  CoolingDown = 4,
  Expired = 5,
  BookFull = 6,
  VersionUnsupported = 7,
  StorageFailed = 8,
};

// The verdict of an allow request.
class AllowOutcome : public CeremonyVerdict<AllowOutcomeKind> {
 public:
  static AllowOutcome accepted(const Bytes32& confirmation) {
    return AllowOutcome(Kind::Accepted, 0, confirmation);
  }
  static AllowOutcome declined() { return AllowOutcome(Kind::Declined); }
  static AllowOutcome busy() { return AllowOutcome(Kind::Busy); }
  static AllowOutcome not_listening() { return AllowOutcome(Kind::NotListening); }
  // seconds: the cool-down left, rounded up and capped at 255 by the caller.
  static AllowOutcome cooling_down(std::uint8_t seconds) {
    return AllowOutcome(Kind::CoolingDown, seconds);
  }
  static AllowOutcome expired() { return AllowOutcome(Kind::Expired); }
  static AllowOutcome book_full() { return AllowOutcome(Kind::BookFull); }
  static AllowOutcome version_unsupported() { return AllowOutcome(Kind::VersionUnsupported); }
  static AllowOutcome storage_failed() { return AllowOutcome(Kind::StorageFailed); }

  // CoolingDown only; 0 otherwise.
  std::uint8_t seconds() const { return detail_of(Kind::CoolingDown); }

 private:
  using CeremonyVerdict::CeremonyVerdict;
};

// "WrongCode { attempts_left: 3 }", "LockedOut { seconds: 2 }", "NoOffer",
// "Accepted { confirmation: <64 hex digits> }".
std::string debug_text(const PairOutcome& outcome);
// "CoolingDown { seconds: 10 }", "Declined", "Accepted { confirmation: <64 hex digits> }".
std::string debug_text(const AllowOutcome& outcome);

}  // namespace tamrin
