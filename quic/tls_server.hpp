#pragma once

#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <memory>
#include <optional>
#include <string>

#include "core/bytes.hpp"
#include "core/crypto/link_identity.hpp"
#include "core/result.hpp"

namespace tamrin {

inline constexpr char kAlpn[] = "lintra/1";
inline constexpr char kChannelBindingLabel[] = "EXPORTER-lintra-pair-v1";

// The server certificate and key of the link identity, shared by every connection.
class TlsCredentials {
 public:
  static Result<std::shared_ptr<TlsCredentials>, std::string> make(const LinkIdentity& identity);
  ~TlsCredentials();
  TlsCredentials(const TlsCredentials&) = delete;
  TlsCredentials& operator=(const TlsCredentials&) = delete;

  gnutls_certificate_credentials_t get() const { return credentials_; }

 private:
  explicit TlsCredentials(gnutls_certificate_credentials_t credentials)
      : credentials_(credentials) {}
  gnutls_certificate_credentials_t credentials_;
};

// Decides on the client's certificate chain during the handshake: 0 lets it go on, anything
// else fails it.
using ClientCertificateCheck = gnutls_certificate_verify_function*;

// One server-side TLS 1.3 session for QUIC: ALPN "lintra/1" required, a client certificate
// required and judged by `check`, ecdsa_secp256r1_sha256 signatures only, no resumption.
// `conn_ref` is how the QUIC crypto callbacks and `check` find their connection.
Result<gnutls_session_t, std::string> make_tls_server_session(const TlsCredentials& credentials,
                                                              ngtcp2_crypto_conn_ref* conn_ref,
                                                              ClientCertificateCheck check);

// The client's end-entity certificate in DER, if it sent one.
std::optional<Bytes> peer_leaf_certificate(gnutls_session_t session);

// The 32-byte exporter value under kChannelBindingLabel with an empty context; absent when the
// export fails.
std::optional<Bytes> export_channel_binding(gnutls_session_t session);

}  // namespace tamrin
