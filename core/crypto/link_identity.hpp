#pragma once

#include <string>
#include <string_view>

#include "core/bytes.hpp"
#include "core/crypto/identity_error.hpp"
#include "core/crypto/peer_fingerprint.hpp"
#include "core/crypto/secret_bytes.hpp"
#include "core/crypto/signing_key.hpp"
#include "core/result.hpp"
#include "core/trust/credential_vault.hpp"

namespace tamrin {

// The connector's own identity: made once at start, then shared read-only. It has no text form,
// so the private key cannot end up in a log by accident.
struct LinkIdentity {
  // The private key as stored: a PKCS#8 document (138 bytes when we made it).
  SecretBytes pkcs8;
  SigningKey key_pair;
  // The self-signed certificate in DER, rebuilt with a new serial at every start.
  Bytes certificate;
  // The cleaned display name, at most 64 bytes.
  std::string name;
  PeerFingerprint fingerprint;
};

// The tray application's identity: the key stored under kLinkIdentityTarget, or a new one that is
// stored there when nothing usable is found. A store that fails to read yields Store and never
// leads to a new key; a stored blob that cannot be used is replaced.
Result<LinkIdentity, IdentityError> load_or_create_identity(CredentialVault& vault,
                                                            std::string_view name);

// A new identity that is never stored, for the headless runner.
Result<LinkIdentity, IdentityError> fresh_identity(std::string_view name);

}  // namespace tamrin
