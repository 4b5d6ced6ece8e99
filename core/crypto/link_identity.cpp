/*
 * Produces the connector's LinkIdentity from a PKCS#8 private key, either one read from the
 * credential vault or a newly generated one. Both paths meet in build_identity, which fingerprints
 * the public key, builds a fresh self-signed certificate and cleans the display name.
 * load_or_create_identity writes to the vault only after a new identity is fully built, so a
 * failed build never replaces what was stored.
 */
#include "core/crypto/link_identity.hpp"

#include <optional>

#include "core/crypto/certificate_builder.hpp"
#include "core/crypto/p256.hpp"
#include "core/wire/display_name.hpp"

namespace tamrin {
namespace {

Result<LinkIdentity, IdentityError> build_identity(SecretBytes pkcs8, SigningKey key,
                                                   std::string_view name) {
  Bytes public_key = key.public_key();
  std::optional<PeerFingerprint> fingerprint = fingerprint_of(public_key);
  if (!fingerprint)
    return Err{IdentityError::key(CertificateError::key())};
  auto certificate = build_certificate(key, name);
  if (!certificate)
    return Err{IdentityError::key(certificate.error())};
  return LinkIdentity{std::move(pkcs8), std::move(key), std::move(*certificate),
                      clean_display_name(name, kDisplayNameLimit), *fingerprint};
}

Result<LinkIdentity, IdentityError> generate_identity(std::string_view name) {
  std::optional<SecretBytes> pkcs8 = generate_pkcs8();
  if (!pkcs8)
    return Err{IdentityError::key(CertificateError::key())};
  // Parsed back so that the key in use is exactly the one the document holds.
  std::optional<SigningKey> key = SigningKey::from_pkcs8(pkcs8->view());
  if (!key)
    return Err{IdentityError::key(CertificateError::key())};
  return build_identity(std::move(*pkcs8), std::move(*key), name);
}

}  // namespace

Result<LinkIdentity, IdentityError> load_or_create_identity(CredentialVault& vault,
                                                            std::string_view name) {
  auto stored = vault.read_credential(kLinkIdentityTarget);
  if (!stored)
    return Err{IdentityError::store(stored.error())};

  // stored holds an optional: empty means no credential is stored, and present means the blob is
  // tried before anything new is generated.
  if (stored->has_value()) {
    SecretBytes& blob = **stored;
    if (std::optional<SigningKey> key = SigningKey::from_pkcs8(blob.view())) {
      // blob is moved into this attempt. If the build fails, it is not used again, and control
      // falls through to generating a new key.
      auto identity = build_identity(std::move(blob), std::move(*key), name);
      if (identity)
        return identity;
    }
    // An unusable blob is overwritten below, but only once a new identity has been built.
  }

  auto identity = generate_identity(name);
  if (!identity)
    return identity;
  auto written = vault.write_credential(kLinkIdentityTarget, identity->pkcs8.view());
  if (!written)
    return Err{IdentityError::store(written.error())};
  return identity;
}

Result<LinkIdentity, IdentityError> fresh_identity(std::string_view name) {
  return generate_identity(name);
}

}  // namespace tamrin
