#include "tools/tamrin-padsim/usb_secrets_dump.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <variant>

#include "core/crypto/hash.hpp"
#include "core/crypto/p256.hpp"
#include "core/pairing/secret32.hpp"
#include "core/usb/auth/auth_message.hpp"
#include "core/usb/auth/record_keys.hpp"
#include "core/usb/auth/sealed_record.hpp"

namespace tamrin::padsim {

std::optional<AgreementKeyPair> UsbSecretsDump::agreement_key() {
  EvpPkeyPtr key = generate_p256_key();
  if (!key)
    return std::nullopt;
  private_key_.reset(EVP_PKEY_dup(key.get()));
  Bytes public_key = public_point_of(key.get());
  BIGNUM* scalar = nullptr;
  if (EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &scalar) == 1) {
    Bytes bytes(32);
    if (BN_bn2binpad(scalar, bytes.data(), static_cast<int>(bytes.size())) == 32)
      add("ipad-agreement-private-key", bytes);
  }
  BN_clear_free(scalar);
  return AgreementKeyPair{AgreementKey(std::move(key)), std::move(public_key)};
}

void UsbSecretsDump::own_hello(const Bytes32& nonce, const PeerFingerprint& fingerprint) {
  own_nonce_ = nonce;
  own_fingerprint_ = fingerprint;
}

void UsbSecretsDump::connector_frame(ByteView payload) {
  if (!is_auth_message(payload)) {
    if (!connector_key_.empty() && payload.size() >= kSmallestSealedRecord) {
      const std::size_t body = payload.size() - kRecordTagSize;
      const Digest tag = hmac_sha256(connector_key_, payload.first(body));
      key_checked_ = key_checked_ ||
                     std::equal(tag.begin(), tag.begin() + kRecordTagSize, payload.begin() + body);
    }
    return;
  }
  auto message = decode_auth_message(payload);
  if (!message)
    return;
  if (const auto* proof = std::get_if<AuthProof>(&message.value())) {
    add("connector-signature", proof->signature);
    return;
  }
  const auto* hello = std::get_if<AuthHello>(&message.value());
  if (hello == nullptr || !private_key_)
    return;
  auto shared = agree(AgreementKey(std::move(private_key_)), hello->agreement_key);
  if (!shared)
    return;
  add("shared-secret", *shared);
  const RecordKeys keys =
      derive_record_keys(Secret32(std::move(*shared)),
                         {own_nonce_, hello->nonce, own_fingerprint_, hello->fingerprint});
  add("record-key-ipad", keys.ipad.view());
  add("record-key-connector", keys.connector.view());
  connector_key_.assign(keys.connector.view().begin(), keys.connector.view().end());
}

std::optional<std::string> UsbSecretsDump::write() const {
  if (!key_checked_)
    return std::string("the derived record key does not open the connector's records");
  std::string text;
  for (const auto& [name, bytes] : secrets_)
    text += fmt::format("{} {:02x}\n", name, fmt::join(bytes, ""));
  // Keys in the clear: readable by this user only, from the moment the file exists. open() keeps
  // the mode of a file left by an earlier run, hence the fchmod before any byte is written.
  const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0)
    return "cannot write " + path_.string();
  if (::fchmod(fd, 0600) != 0) {
    ::close(fd);
    return "cannot write " + path_.string();
  }
  const ssize_t written = ::write(fd, text.data(), text.size());
  const bool closed = ::close(fd) == 0;
  if (written != static_cast<ssize_t>(text.size()) || !closed)
    return "cannot write " + path_.string();
  return std::nullopt;
}

void UsbSecretsDump::add(std::string name, ByteView bytes) {
  secrets_.emplace_back(std::move(name), Bytes(bytes.begin(), bytes.end()));
}

}  // namespace tamrin::padsim
