/*
 * Turns the wire result enums and the pairing and allow verdicts into short debug texts for logs,
 * with one switch per type. Each switch names every listed value. A value outside the enum, such
 * as one cast from an unchecked wire byte, falls through to a form that shows its raw number.
 * Accepted verdicts of both kinds share one helper that prints their confirmation in hex.
 */
#include "core/wire/results.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace tamrin {
namespace {

// Each byte is formatted with {:02x} and joined with no separator, so 32 bytes give exactly 64
// lowercase hex digits, and leading zeros are kept.
std::string hex(const Bytes32& bytes) {
  return fmt::format("{:02x}", fmt::join(bytes, ""));
}

std::string accepted_text(const Bytes32& confirmation) {
  // The doubled braces print literal braces around the field.
  return fmt::format("Accepted {{ confirmation: {} }}", hex(confirmation));
}

}  // namespace

std::string debug_text(HelloResult result) {
  switch (result) {
    case HelloResult::Accepted:
      return "Accepted";
    case HelloResult::VersionUnsupported:
      return "VersionUnsupported";
    case HelloResult::ControllerBusy:
      return "ControllerBusy";
    case HelloResult::DatagramTooSmall:
      return "DatagramTooSmall";
    case HelloResult::PairingRequired:
      return "PairingRequired";
  }
  // Reached only by a value that no case names. The cast is needed because fmt does not format a
  // scoped enum, so value 9 prints as HelloResult(9).
  return fmt::format("HelloResult({})", static_cast<unsigned>(result));
}

std::string debug_text(GoodbyeReason reason) {
  switch (reason) {
    case GoodbyeReason::UserDisconnect:
      return "UserDisconnect";
    case GoodbyeReason::Timeout:
      return "Timeout";
    case GoodbyeReason::ProtocolError:
      return "ProtocolError";
    case GoodbyeReason::Replaced:
      return "Replaced";
    case GoodbyeReason::Shutdown:
      return "Shutdown";
  }
  return fmt::format("GoodbyeReason({})", static_cast<unsigned>(reason));
}

std::string debug_text(PairMethod method) {
  switch (method) {
    case PairMethod::Code:
      return "Code";
    case PairMethod::Qr:
      return "Qr";
  }
  return fmt::format("PairMethod({})", static_cast<unsigned>(method));
}

std::string debug_text(const PairOutcome& outcome) {
  using Kind = PairOutcome::Kind;
  switch (outcome.kind()) {
    case Kind::Accepted:
      return accepted_text(outcome.confirmation());
    case Kind::WrongCode:
      // attempts_left() is read only under WrongCode; for any other kind it would read 0.
      return fmt::format("WrongCode {{ attempts_left: {} }}", outcome.attempts_left());
    case Kind::NoOffer:
      return "NoOffer";
    case Kind::LockedOut:
      return fmt::format("LockedOut {{ seconds: {} }}", outcome.seconds());
    case Kind::BookFull:
      return "BookFull";
    case Kind::VersionUnsupported:
      return "VersionUnsupported";
    case Kind::StorageFailed:
      return "StorageFailed";
  }
  // code() is the kind's wire byte, and as a uint8_t fmt prints it as a number, so kind byte 12
  // gives PairOutcome(12).
  return fmt::format("PairOutcome({})", outcome.code());
}

std::string debug_text(const AllowOutcome& outcome) {
  using Kind = AllowOutcome::Kind;
  switch (outcome.kind()) {
    case Kind::Accepted:
      return accepted_text(outcome.confirmation());
    case Kind::Declined:
      return "Declined";
    case Kind::Busy:
      return "Busy";
    case Kind::NotListening:
      return "NotListening";
    case Kind::CoolingDown:
      // seconds() is the CoolingDown detail, already rounded up and capped at 255 by whoever built
      // the outcome.
      return fmt::format("CoolingDown {{ seconds: {} }}", outcome.seconds());
    case Kind::Expired:
      return "Expired";
    case Kind::BookFull:
      return "BookFull";
    case Kind::VersionUnsupported:
      return "VersionUnsupported";
    case Kind::StorageFailed:
      return "StorageFailed";
  }
  // Same fallback as for PairOutcome, for kind bytes past StorageFailed.
  return fmt::format("AllowOutcome({})", outcome.code());
}

}  // namespace tamrin
