#include "core/pairing/pair_permission.hpp"

#include "core/pairing/pairing_code.hpp"

namespace tamrin {

bool ExpectedIpad::matches(const PeerFingerprint& fingerprint) const {
  if (const auto* expected = std::get_if<PeerFingerprint>(&who))
    return *expected == fingerprint;
  const auto& pair = std::get<ExpectedCodePair>(who);
  return code_check(pair.code_random, fingerprint) == pair.code_check;
}

std::string debug_text(PairRefusal refusal) {
  switch (refusal) {
    case PairRefusal::UnknownPeer:
      return "UnknownPeer";
    case PairRefusal::IdentityChanged:
      return "IdentityChanged";
    case PairRefusal::CodeMismatch:
      return "CodeMismatch";
  }
  return "UnknownPeer";
}

std::string debug_text(const MayPair& answer) {
  switch (answer.kind) {
    case MayPair::Kind::Trusted:
      return "Trusted";
    case MayPair::Kind::AllowedToPair:
      return "AllowedToPair";
    case MayPair::Kind::Refused:
      break;
  }
  if (answer.refusal == PairRefusal::IdentityChanged)
    return "Refused(IdentityChanged(" + debug_text(answer.expected) + "))";
  return "Refused(" + debug_text(answer.refusal) + ")";
}

}  // namespace tamrin
