#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/crypto/agreement.hpp"
#include "core/crypto/signing_key.hpp"
#include "core/usb/auth/usb_auth_session.hpp"

namespace tamrin {

// One end of a USB link for tests: a fresh identity key, its fingerprint and name.
struct AuthPeer {
  SigningKey key;
  PeerFingerprint fingerprint;
  P256Point public_key{};
  std::string name;

  static AuthPeer make(std::string name) {
    const auto document = generate_pkcs8();
    auto key = SigningKey::from_pkcs8(document->view());
    const Bytes public_key = key->public_key();
    AuthPeer peer{std::move(*key), *fingerprint_of(public_key), {}, std::move(name)};
    std::copy(public_key.begin(), public_key.end(), peer.public_key.begin());
    return peer;
  }

  AuthSigner signer() const {
    return [this](ByteView transcript) { return sign(key, transcript); };
  }

  // A session with a fresh agreement key; `nonce_fill` tells the two ends' nonces apart.
  UsbAuthSession start(UsbAuthRole role, std::uint8_t nonce_fill) const {
    Bytes32 nonce;
    nonce.fill(nonce_fill);
    return UsbAuthSession::start(role, {fingerprint, public_key, name}, nonce, 1'000,
                                 std::move(*generate_agreement_key()));
  }
};

// The bytes of the one Send a step produced; fails the test for anything else.
inline Bytes sent(const std::vector<UsbAuthOutput>& outputs) {
  EXPECT_EQ(outputs.size(), 1u);
  if (outputs.size() != 1)
    return {};
  const auto* send = std::get_if<UsbAuthOutput::Send>(&outputs[0].value);
  EXPECT_NE(send, nullptr);
  return send ? send->bytes : Bytes{};
}

inline std::vector<UsbAuthOutput> failed(AuthFailure failure) {
  return {{UsbAuthOutput::AuthFailed{failure}}};
}

inline std::vector<UsbAuthOutput> authenticated(const AuthPeer& peer) {
  return {{UsbAuthOutput::Authenticated{peer.fingerprint, peer.name}}};
}

// A connector (role 2) and an iPad (role 1) that have introduced themselves and proven their
// identities to each other, as over a real cable.
struct AuthenticatedLink {
  AuthPeer ipad_peer = AuthPeer::make("Vellamo iPad");
  AuthPeer connector_peer = AuthPeer::make("Desk PC");
  UsbAuthSession ipad = ipad_peer.start(UsbAuthRole::IPad, 0x11);
  UsbAuthSession connector = connector_peer.start(UsbAuthRole::Connector, 0x22);

  AuthenticatedLink() {
    const Bytes connector_proof = sent(connector.receive(ipad.hello(), connector_peer.signer()));
    const Bytes ipad_proof = sent(ipad.receive(connector.hello(), ipad_peer.signer()));
    EXPECT_EQ(connector.receive(ipad_proof, connector_peer.signer()), authenticated(ipad_peer));
    EXPECT_EQ(ipad.receive(connector_proof, ipad_peer.signer()), authenticated(connector_peer));
  }
};

}  // namespace tamrin
