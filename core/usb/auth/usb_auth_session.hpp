#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/bytes.hpp"
#include "core/crypto/agreement.hpp"
#include "core/crypto/peer_fingerprint.hpp"
#include "core/usb/auth/auth_failure.hpp"
#include "core/usb/auth/auth_message.hpp"
#include "core/usb/auth/auth_transcript.hpp"
#include "core/usb/auth/record_keys.hpp"
#include "core/usb/auth/sealed_record.hpp"

namespace tamrin {

// Signs a transcript with the long-lived identity key: a DER signature, or nothing on failure.
using AuthSigner = std::function<std::optional<Bytes>(ByteView transcript)>;

// What a session asks of its owner, in the order returned.
struct UsbAuthOutput {
  // Bytes for the peer, one frame of the USB stream.
  struct Send {
    Bytes bytes;
    friend bool operator==(const Send&, const Send&) = default;
  };
  // The peer proved the identity it introduced.
  struct Authenticated {
    PeerFingerprint fingerprint;
    std::string name;
    friend bool operator==(const Authenticated&, const Authenticated&) = default;
  };
  // 0: the peer has us in its trust book; 1: it has not (yet).
  struct VerdictReceived {
    std::uint8_t value = 0;
    friend bool operator==(const VerdictReceived&, const VerdictReceived&) = default;
  };
  // Link data from the peer.
  struct Data {
    Bytes payload;
    friend bool operator==(const Data&, const Data&) = default;
  };
  // The session ended; always the last output it gives.
  struct AuthFailed {
    AuthFailure failure;
    friend bool operator==(const AuthFailed&, const AuthFailed&) = default;
  };

  std::variant<Send, Authenticated, VerdictReceived, Data, AuthFailed> value;

  friend bool operator==(const UsbAuthOutput&, const UsbAuthOutput&) = default;
};

// Authentication and record protection of one USB link, for either role. Both ends introduce
// themselves with an AuthHello, prove their identity key with an AuthProof signed over the
// transcript, and then exchange sealed records: verdicts first, then link data. It does no I/O:
// bytes and the time in, bytes and events out.
class UsbAuthSession {
 public:
  struct Identity {
    PeerFingerprint fingerprint;
    // 65 bytes, uncompressed.
    P256Point public_key{};
    // Cleaned here to at most 64 bytes.
    std::string_view name;
  };

  // `agreement` is the ephemeral key pair for this session only; its private half is used once.
  static UsbAuthSession start(UsbAuthRole role, const Identity& own, const Bytes32& nonce,
                              std::uint64_t now, AgreementKeyPair agreement);

  // Our AuthHello, to send unsealed first.
  Bytes hello() const;

  // One frame from the peer. Nothing once the session has failed.
  std::vector<UsbAuthOutput> receive(ByteView bytes, const AuthSigner& signer);

  // A sealed AuthVerdict: 0 when the peer is in our trust book, 1 when it is not. Nothing before
  // authentication, after a failure, or when it would take back a verdict: only a first verdict
  // or a 1 raised to 0 is sent.
  std::optional<Bytes> send_verdict(std::uint8_t value);

  // A sealed record of `payload` (at least one byte). Nothing before authentication, after a
  // failure, or once the sequence numbers are used up.
  std::optional<Bytes> seal(ByteView payload);

  UsbAuthRole role() const { return role_; }
  std::uint64_t start_time() const { return start_time_; }
  bool authenticated() const { return authenticated_; }
  std::optional<AuthFailure> failure() const { return failure_; }
  std::optional<std::uint8_t> verdict_sent() const { return verdict_sent_; }
  std::optional<std::uint8_t> verdict_received() const { return verdict_received_; }

 private:
  UsbAuthSession(UsbAuthRole role, AuthHello own_hello, P256Point own_public_key, std::uint64_t now,
                 AgreementKey agreement_key);

  std::vector<UsbAuthOutput> on_hello(AuthHello hello, const AuthSigner& signer);
  std::vector<UsbAuthOutput> on_proof(const AuthProof& proof);
  std::vector<UsbAuthOutput> on_record(ByteView bytes);
  std::vector<UsbAuthOutput> fail(AuthFailure failure);

  UsbAuthRole role_;
  AuthHello own_hello_;
  P256Point own_public_key_;
  std::uint64_t start_time_;
  std::optional<AgreementKey> agreement_key_;

  std::optional<AuthHello> peer_hello_;
  std::optional<RecordKeys> keys_;
  RecordSequence send_sequence_;
  RecordSequence receive_sequence_;

  bool authenticated_ = false;
  std::optional<std::uint8_t> verdict_sent_;
  std::optional<std::uint8_t> verdict_received_;
  std::optional<AuthFailure> failure_;
};

}  // namespace tamrin
