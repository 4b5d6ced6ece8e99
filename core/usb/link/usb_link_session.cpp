/*
 * Runs one link's rules on top of its authentication session. receive feeds each iPad frame
 * through the auth session and gathers what comes out into one UsbLinkStep: frames to send, the
 * proven identity, link data and any close reason. advance runs the 5 s proof timer and the 120 s
 * pairing timer, and follows changes to the trust book. check_proven marks the link proven once
 * both verdicts are 0, and only then does seal wrap payloads. Once close has set closed_, every
 * later step is empty.
 */
#include "core/usb/link/usb_link_session.hpp"

#include <algorithm>
#include <variant>

#include "core/elapsed.hpp"

namespace tamrin {

bool TrustSnapshot::contains(const PeerFingerprint& fingerprint) const {
  return std::find(trusted.begin(), trusted.end(), fingerprint) != trusted.end();
}

std::string display_text(const UsbCloseReason& reason) {
  const std::string name(debug_text(reason.failure));
  return reason.from_auth ? "Auth(" + name + ")" : name;
}

UsbCommand close_command(const UsbLinkId& link, const UsbCloseReason& reason) {
  // Signing failure, pairing timeout and revocation are this computer's doing and close the link;
  // every other failure, InputBeforeProof included, refuses the iPad.
  switch (reason.failure) {
    case AuthFailure::SigningFailed:
    case AuthFailure::PairingTimedOut:
    case AuthFailure::Revoked:
      return {UsbCommand::Close{link, std::string(kClosedByThisComputer)}};
    default:
      return {UsbCommand::Refuse{link, "identity proof failed"}};
  }
}

UsbLinkStep UsbLinkSession::opening() const {
  UsbLinkStep step;
  step.sends.push_back(auth_.hello());
  return step;
}

UsbLinkStep UsbLinkSession::receive(ByteView frame, std::uint64_t now, const AuthSigner& signer,
                                    const TrustSnapshot& trust) {
  UsbLinkStep step;
  if (closed_)
    return step;
  // closed_ is checked before each output, because an earlier output from the same frame may have
  // closed the session; the remaining outputs are then dropped.
  for (UsbAuthOutput& output : auth_.receive(frame, signer)) {
    if (closed_)
      break;
    if (auto* send = std::get_if<UsbAuthOutput::Send>(&output.value)) {
      step.sends.push_back(std::move(send->bytes));
    } else if (auto* peer = std::get_if<UsbAuthOutput::Authenticated>(&output.value)) {
      fingerprint_ = peer->fingerprint;
      authenticated_at_ = now;
      const bool paired = trust.contains(peer->fingerprint);
      // Verdict 0 for an iPad already in the book, 1 otherwise. When send_verdict gives nothing,
      // no frame is queued.
      if (std::optional<Bytes> verdict = auth_.send_verdict(paired ? 0 : 1))
        step.sends.push_back(std::move(*verdict));
      step.not_paired = !paired;
      step.identity = std::move(*peer);
    } else if (auto* data = std::get_if<UsbAuthOutput::Data>(&output.value)) {
      if (!proven_) {
        close(step, AuthFailure::InputBeforeProof, false);
        break;
      }
      step.frames.push_back(std::move(data->payload));
    } else if (auto* failed = std::get_if<UsbAuthOutput::AuthFailed>(&output.value)) {
      close(step, failed->failure, true);
    } else if (const auto* verdict = std::get_if<UsbAuthOutput::VerdictReceived>(&output.value)) {
      // Otherwise a received verdict only matters through check_proven below.
      step.forgotten_by_ipad = verdict->value == 1 && auth_.verdict_sent() == 0;
    }
  }
  // Checked after the loop, so a verdict sent and a verdict received within the same frame both
  // count.
  check_proven(step);
  return step;
}

UsbLinkStep UsbLinkSession::advance(std::uint64_t now, const TrustSnapshot& trust) {
  UsbLinkStep step;
  if (closed_)
    return step;
  if (!auth_.authenticated()) {
    if (elapsed(auth_.start_time(), now, kProofTime))
      close(step, AuthFailure::Timeout, true);
    return step;
  }
  const bool paired = fingerprint_ && trust.contains(*fingerprint_);
  // Example: verdict 1 was sent, then the iPad was paired over the cable. This sends 0, and if the
  // iPad's verdict is already 0 the link becomes proven in this same step.
  if (auth_.verdict_sent() == 1 && paired) {
    // Paired over the cable since the last step: the verdict is raised to 0.
    if (std::optional<Bytes> verdict = auth_.send_verdict(0))
      step.sends.push_back(std::move(*verdict));
    check_proven(step);
  } else if (auth_.verdict_sent() == 0 && !paired) {
    close(step, AuthFailure::Revoked, true);
    return step;
  }
  // The pairing timer runs from authentication and only while the link is unproven, so a link
  // proven just above is not closed.
  if (!proven_ && elapsed(authenticated_at_, now, kPairingTime))
    close(step, AuthFailure::PairingTimedOut, true);
  return step;
}

std::optional<Bytes> UsbLinkSession::seal(ByteView payload) {
  if (!proven_ || closed_)
    return std::nullopt;
  return auth_.seal(payload);
}

void UsbLinkSession::close(UsbLinkStep& step, AuthFailure failure, bool from_auth) {
  closed_ = true;
  step.closed = UsbCloseReason{failure, from_auth};
}

void UsbLinkSession::check_proven(UsbLinkStep& step) {
  if (proven_ || closed_)
    return;
  if (auth_.verdict_sent() == 0 && auth_.verdict_received() == 0) {
    proven_ = true;
    step.proven = true;
  }
}

}  // namespace tamrin
