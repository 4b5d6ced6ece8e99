#pragma once

#include "core/crypto/peer_fingerprint.hpp"
#include "core/pairing/secret32.hpp"
#include "core/usb/auth/auth_transcript.hpp"
#include "core/wire/results.hpp"

namespace tamrin {

// The MAC keys of both directions of one USB link, named by the sender's role.
struct RecordKeys {
  Secret32 ipad;
  Secret32 connector;

  const Secret32& sent_by(UsbAuthRole role) const {
    return role == UsbAuthRole::IPad ? ipad : connector;
  }
};

// K(d) = HKDF-SHA-256 with salt = iPad nonce ‖ connector nonce over the ECDH secret, and info =
// "lintra-usb-v2 session" ‖ iPad fingerprint ‖ connector fingerprint ‖ d ‖ the other role.
// Both ends derive the same pair; the secret is wiped.
struct RecordKeyInputs {
  const Bytes32& ipad_nonce;
  const Bytes32& connector_nonce;
  const PeerFingerprint& ipad_fingerprint;
  const PeerFingerprint& connector_fingerprint;
};
RecordKeys derive_record_keys(Secret32 shared_secret, const RecordKeyInputs& inputs);

}  // namespace tamrin
