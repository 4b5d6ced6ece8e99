#include "quic/tls_server.hpp"

#include <fmt/format.h>
#include <gnutls/x509.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <cstring>

namespace tamrin {
namespace {

// TLS 1.3 only, and ECDSA over P-256 with SHA-256 as the only signature scheme either side may
// use; the cipher suites and groups stay the library's defaults.
constexpr char kPriorities[] =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:-SIGN-ALL:+SIGN-ECDSA-SECP256R1-SHA256:"
    "%DISABLE_TLS13_COMPAT_MODE";

gnutls_datum_t datum(ByteView bytes) {
  return {const_cast<unsigned char*>(bytes.data()), static_cast<unsigned int>(bytes.size())};
}

// The library refuses a client that offers only other protocols, but lets one through that
// offers none; this hook refuses that one too.
int require_alpn(gnutls_session_t session, unsigned int, unsigned int, unsigned int,
                 const gnutls_datum_t*) {
  gnutls_datum_t selected;
  if (gnutls_alpn_get_selected_protocol(session, &selected) != 0) {
    return GNUTLS_E_NO_APPLICATION_PROTOCOL;
  }
  return 0;
}

std::string gnutls_text(const char* what, int code) {
  return fmt::format("{}: {}", what, gnutls_strerror(code));
}

}  // namespace

Result<std::shared_ptr<TlsCredentials>, std::string> TlsCredentials::make(
    const LinkIdentity& identity) {
  gnutls_certificate_credentials_t credentials = nullptr;
  if (int rv = gnutls_certificate_allocate_credentials(&credentials); rv != 0) {
    return Err{gnutls_text("TLS credentials", rv)};
  }
  std::shared_ptr<TlsCredentials> made(new TlsCredentials(credentials));
  const gnutls_datum_t certificate = datum(identity.certificate);
  const gnutls_datum_t key = datum(identity.pkcs8.view());
  if (int rv = gnutls_certificate_set_x509_key_mem2(credentials, &certificate, &key,
                                                    GNUTLS_X509_FMT_DER, nullptr, 0);
      rv < 0) {
    return Err{gnutls_text("TLS server certificate", rv)};
  }
  return made;
}

TlsCredentials::~TlsCredentials() {
  gnutls_certificate_free_credentials(credentials_);
}

Result<gnutls_session_t, std::string> make_tls_server_session(const TlsCredentials& credentials,
                                                              ngtcp2_crypto_conn_ref* conn_ref,
                                                              ClientCertificateCheck check) {
  gnutls_session_t session = nullptr;
  // No tickets and no session cache: nothing is ever resumed.
  if (int rv =
          gnutls_init(&session, GNUTLS_SERVER | GNUTLS_NO_TICKETS | GNUTLS_NO_END_OF_EARLY_DATA);
      rv != 0) {
    return Err{gnutls_text("TLS session", rv)};
  }
  const auto fail = [&](const char* what, int rv) {
    gnutls_deinit(session);
    return Err{gnutls_text(what, rv)};
  };
  if (ngtcp2_crypto_gnutls_configure_server_session(session) != 0) {
    gnutls_deinit(session);
    return Err{std::string("TLS session: QUIC configuration failed")};
  }
  if (int rv = gnutls_priority_set_direct(session, kPriorities, nullptr); rv != 0) {
    return fail("TLS priorities", rv);
  }
  if (int rv = gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, credentials.get());
      rv != 0) {
    return fail("TLS credentials", rv);
  }
  gnutls_certificate_server_set_request(session, GNUTLS_CERT_REQUIRE);
  // 1 means: send no certificate authority names.
  gnutls_certificate_send_x509_rdn_sequence(session, 1);
  const gnutls_datum_t alpn{reinterpret_cast<unsigned char*>(const_cast<char*>(kAlpn)),
                            static_cast<unsigned int>(std::strlen(kAlpn))};
  if (int rv = gnutls_alpn_set_protocols(session, &alpn, 1, GNUTLS_ALPN_MANDATORY); rv != 0) {
    return fail("TLS ALPN", rv);
  }
  gnutls_handshake_set_hook_function(session, GNUTLS_HANDSHAKE_CLIENT_HELLO, GNUTLS_HOOK_POST,
                                     require_alpn);
  gnutls_session_set_verify_function(session, check);
  gnutls_session_set_ptr(session, conn_ref);
  return session;
}

std::optional<Bytes> peer_leaf_certificate(gnutls_session_t session) {
  unsigned int count = 0;
  const gnutls_datum_t* chain = gnutls_certificate_get_peers(session, &count);
  if (chain == nullptr || count == 0) {
    return std::nullopt;
  }
  return Bytes(chain[0].data, chain[0].data + chain[0].size);
}

std::optional<Bytes> export_channel_binding(gnutls_session_t session) {
  Bytes out(32);
  if (gnutls_prf_rfc5705(session, std::strlen(kChannelBindingLabel), kChannelBindingLabel, 0,
                         nullptr, out.size(), reinterpret_cast<char*>(out.data())) != 0) {
    return std::nullopt;
  }
  return out;
}

}  // namespace tamrin
