#include "core/pairing/cable_pair_outcome.hpp"

namespace tamrin {

std::string debug_text(const CablePairOutcome& outcome) {
  using Kind = CablePairOutcome::Kind;
  switch (outcome.kind) {
    case Kind::Paired:
      return "Paired";
    case Kind::AlreadyPaired:
      return "AlreadyPaired";
    case Kind::IdentityChanged:
      return "IdentityChanged(" + debug_text(outcome.expected) + ")";
    case Kind::BookFull:
      return "BookFull";
    case Kind::StorageFailed:
      return "StorageFailed(" + (outcome.error ? debug_text(*outcome.error) : std::string()) + ")";
  }
  return "Paired";
}

}  // namespace tamrin
