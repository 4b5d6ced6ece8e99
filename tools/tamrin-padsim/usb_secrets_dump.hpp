#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/bytes.hpp"
#include "core/crypto/agreement.hpp"
#include "core/crypto/openssl_handles.hpp"
#include "core/crypto/peer_fingerprint.hpp"
#include "core/wire/results.hpp"

namespace tamrin::padsim {

// For the secrets audit only: what the iPad's side of one USB authentication knows that must
// never show in the connector's log (its agreement key, the shared secret, both record keys, both
// signatures), written to a file as "name hex" lines once the connector has proved itself, so
// that a test can search the log for the real values.
class UsbSecretsDump {
 public:
  explicit UsbSecretsDump(std::filesystem::path path) : path_(std::move(path)) {}

  // A fresh agreement key pair for the session; a copy of the private half stays here.
  std::optional<AgreementKeyPair> agreement_key();
  void own_hello(const Bytes32& nonce, const PeerFingerprint& fingerprint);
  void own_signature(ByteView signature) { add("ipad-signature", signature); }
  // A frame from the connector: its AuthHello gives the shared secret and the record keys, its
  // AuthProof its signature, and its first sealed record shows whether the connector's record
  // key derived here is the one it seals with.
  void connector_frame(ByteView payload);
  // Writes the file once a sealed record has opened with the derived key; the error text when
  // it has not or the file cannot be written.
  std::optional<std::string> write() const;

 private:
  void add(std::string name, ByteView bytes);

  std::filesystem::path path_;
  EvpPkeyPtr private_key_;
  Bytes32 own_nonce_{};
  PeerFingerprint own_fingerprint_;
  std::vector<std::pair<std::string, Bytes>> secrets_;
  Bytes connector_key_;
  bool key_checked_ = false;
};

}  // namespace tamrin::padsim
