#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.hpp"
#include "core/crypto/peer_fingerprint.hpp"
#include "core/receiver/usb_link_id.hpp"
#include "core/usb/auth/usb_auth_session.hpp"
#include "core/usb/link/usb_command.hpp"

namespace tamrin {

// The paired iPads' fingerprints as the trust book held them when it was read: the sessions
// decide on a copy, never inside the trust-state lock.
struct TrustSnapshot {
  std::vector<PeerFingerprint> trusted;

  bool contains(const PeerFingerprint& fingerprint) const;
};

// Why a link's session ends it.
struct UsbCloseReason {
  AuthFailure failure = AuthFailure::Malformed;
  // False for link data that came before both verdicts were 0: the session's own InputBeforeProof,
  // which logs as its bare name.
  bool from_auth = true;

  friend bool operator==(const UsbCloseReason&, const UsbCloseReason&) = default;
};

// "Auth(BadTag)", or "InputBeforeProof" when the session's own rule raised it.
std::string display_text(const UsbCloseReason& reason);

inline constexpr std::string_view kClosedByThisComputer = "closed by this computer";

// The command that ends the link: a close with "closed by this computer" for the failures that
// are this computer's doing, a refusal with "identity proof failed" for the iPad's.
UsbCommand close_command(const UsbLinkId& link, const UsbCloseReason& reason);

// What one step of a link's session asks of its carrier, in the order it is to be carried out.
struct UsbLinkStep {
  // Frames for the iPad.
  std::vector<Bytes> sends;
  // The iPad has just proven who it is (name as it sent it).
  std::optional<UsbAuthOutput::Authenticated> identity;
  // The iPad is not in the trust book: the link is a cable pairing request.
  bool not_paired = false;
  // Both verdicts have just become 0: the link may be admitted and carry input.
  bool proven = false;
  // The iPad answered verdict 1 though this computer has it in the book: it must be paired again.
  bool forgotten_by_ipad = false;
  // Front-app frames and pen samples, for the frame handling.
  std::vector<Bytes> frames;
  std::optional<UsbCloseReason> closed;
};

// One USB link's session: the connector's authentication session plus the connector's rules
// on top of it. The verdict follows the trust book, input is let through only once both sides
// have sent verdict 0, and the timers end a link that is not authenticated within 5 s, not
// paired within 120 s of authentication, or whose iPad leaves the book. No I/O, no clock.
class UsbLinkSession {
 public:
  static constexpr std::uint64_t kProofTime = 5'000'000'000;
  static constexpr std::uint64_t kPairingTime = 120'000'000'000;

  explicit UsbLinkSession(UsbAuthSession auth) : auth_(std::move(auth)) {}

  // The connector's AuthHello, the first frame of the link.
  UsbLinkStep opening() const;
  // One frame from the iPad, at `now`. `trust` is read only while the link is not authenticated:
  // it decides the verdict sent when the iPad proves who it is.
  UsbLinkStep receive(ByteView frame, std::uint64_t now, const AuthSigner& signer,
                      const TrustSnapshot& trust);
  // The timers and the trust book's changes since the last step.
  UsbLinkStep advance(std::uint64_t now, const TrustSnapshot& trust);
  // A sealed record for the iPad; nothing until the link is proven, or once it has closed.
  std::optional<Bytes> seal(ByteView payload);

  // The iPad has proven its identity.
  bool authenticated() const { return auth_.authenticated(); }
  bool proven() const { return proven_; }
  bool closed() const { return closed_; }
  // The iPad's fingerprint once authenticated.
  const std::optional<PeerFingerprint>& fingerprint() const { return fingerprint_; }

 private:
  void close(UsbLinkStep& step, AuthFailure failure, bool from_auth);
  void check_proven(UsbLinkStep& step);

  UsbAuthSession auth_;
  std::optional<PeerFingerprint> fingerprint_;
  std::uint64_t authenticated_at_ = 0;
  bool proven_ = false;
  bool closed_ = false;
};

}  // namespace tamrin
