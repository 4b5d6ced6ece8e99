#pragma once

#include <cstdint>
#include <variant>

#include "core/wire/results.hpp"

namespace tamrin {

// The transport's answers to the session's ceremony actions. The pair verdict needs no type of
// its own: it is the PairOutcome of the proof check.

// Answer to PairingRequested: whether a code offer is open, from the code-pairing state.
struct PairDecision {
  // An offer is open; `nonce` is the connector's fresh random nonce for the challenge.
  struct Challenge {
    Bytes32 nonce;
  };
  struct NoOffer {};
  // The offer refuses proofs for `remaining` more nanoseconds.
  struct LockedOut {
    std::uint64_t remaining = 0;
  };

  std::variant<Challenge, NoOffer, LockedOut> value;
};

// Answer to AllowRequested: whether the allow state took the request.
struct AllowRequestDecision {
  struct Challenge {
    Bytes32 nonce;
  };
  // Never Accepted.
  struct Refused {
    AllowOutcome outcome;
  };

  std::variant<Challenge, Refused> value;
};

// Answer to AllowPrompt: the user accepted, or the request ended otherwise (declined, expired,
// the computer stopped listening, ...).
struct AllowVerdict {
  struct Accepted {};
  // Never Accepted.
  struct Refused {
    AllowOutcome outcome;
  };

  std::variant<Accepted, Refused> value;
};

}  // namespace tamrin
