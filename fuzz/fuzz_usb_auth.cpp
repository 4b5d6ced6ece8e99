// Properties of USB authentication:
// - any bytes decode to an authentication message that encodes back to the same bytes, or are
//   refused;
// - before authentication, no sequence of frames without a valid proof authenticates a peer or
//   yields link data;
// - on an authenticated link driven by the input, records sealed by the iPad arrive as sent; a
//   record with any bit flipped, replayed, reordered, made up or sealed for the other direction, or
//   a verdict out of order, is refused and ends the session.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include <openssl/evp.h>

#include "core/crypto/agreement.hpp"
#include "core/crypto/p256.hpp"
#include "core/crypto/signing_key.hpp"
#include "core/pairing/secret32.hpp"
#include "core/usb/auth/record_keys.hpp"
#include "core/usb/auth/sealed_record.hpp"
#include "core/usb/auth/usb_auth_session.hpp"

namespace {

using namespace tamrin;
using Outputs = std::vector<UsbAuthOutput>;

void check(bool condition) {
  if (!condition)
    std::abort();
}

Bytes32 nonce_of(std::uint8_t fill) {
  Bytes32 nonce;
  nonce.fill(fill);
  return nonce;
}

// Key generation and signing cost far more than the code under test, so each peer makes its
// ephemeral key once per process and hands out references to it, and signs a transcript only when
// it differs from the last one.
struct Peer {
  SigningKey key;
  PeerFingerprint fingerprint;
  P256Point public_key{};
  EvpPkeyPtr agreement;
  Bytes agreement_public;
  mutable Bytes signed_transcript;
  mutable std::optional<Bytes> signature;

  static Peer make() {
    auto key = SigningKey::from_pkcs8(generate_pkcs8()->view());
    const Bytes public_key = key->public_key();
    EvpPkeyPtr agreement = generate_p256_key();
    check(agreement != nullptr);
    Bytes agreement_public = public_point_of(agreement.get());
    check(has_uncompressed_form(agreement_public));
    Peer peer{std::move(*key),
              *fingerprint_of(public_key),
              {},
              std::move(agreement),
              std::move(agreement_public),
              {},
              {}};
    std::copy(public_key.begin(), public_key.end(), peer.public_key.begin());
    return peer;
  }

  AgreementKey agreement_key() const {
    check(EVP_PKEY_up_ref(agreement.get()) == 1);
    return AgreementKey(EvpPkeyPtr(agreement.get()));
  }

  AuthSigner signer() const {
    return [this](ByteView transcript) {
      if (!signature || !std::equal(transcript.begin(), transcript.end(), signed_transcript.begin(),
                                    signed_transcript.end())) {
        signed_transcript.assign(transcript.begin(), transcript.end());
        signature = sign(key, transcript);
      }
      return signature;
    };
  }

  UsbAuthSession start(UsbAuthRole role, std::uint8_t fill) const {
    return UsbAuthSession::start(role, {fingerprint, public_key, "fuzz"}, nonce_of(fill), 0,
                                 {agreement_key(), agreement_public});
  }
};

const Peer& ipad_peer() {
  static const Peer peer = Peer::make();
  return peer;
}
const Peer& connector_peer() {
  static const Peer peer = Peer::make();
  return peer;
}

bool is_failure(const Outputs& outputs, AuthFailure failure) {
  return outputs.size() == 1 && outputs[0] == UsbAuthOutput{UsbAuthOutput::AuthFailed{failure}};
}

Bytes sent(const Outputs& outputs) {
  check(outputs.size() == 1);
  return std::get<UsbAuthOutput::Send>(outputs[0].value).bytes;
}

void check_codec(ByteView data) {
  if (const auto message = decode_auth_message(data))
    check(encode_auth_message(*message) == Bytes(data.begin(), data.end()));
}

// Delivers the input as frames, each led by its length byte, until the session fails: hellos and
// proofs in any order, none of which can carry a valid signature by the key it claims.
void check_introduction(ByteView data) {
  UsbAuthSession connector = connector_peer().start(UsbAuthRole::Connector, 2);
  // Nothing here checks the connector's own proof, so one real signature serves every transcript.
  static const Bytes any_signature = *sign(connector_peer().key, Bytes{0});
  const AuthSigner signer = [](ByteView) { return any_signature; };
  while (!data.empty() && !connector.failure()) {
    const std::size_t size = std::min<std::size_t>(data[0], data.size() - 1);
    const ByteView frame = data.subspan(1, size);
    data = data.subspan(1 + size);
    for (const UsbAuthOutput& output : connector.receive(frame, signer)) {
      check(std::holds_alternative<UsbAuthOutput::Send>(output.value) ||
            std::holds_alternative<UsbAuthOutput::AuthFailed>(output.value));
    }
  }
  check(!connector.authenticated());
}

// The iPad's half of the handshake, made once. Ephemeral keys and nonces are fixed, so every
// fresh connector session introduces itself the same way: the same hello and proof authenticate
// the iPad to each of them, and the same keys protect its records.
struct IpadSide {
  Bytes hello;
  Bytes proof;
  RecordKeys keys;

  static IpadSide make() {
    UsbAuthSession ipad = ipad_peer().start(UsbAuthRole::IPad, 1);
    UsbAuthSession connector = connector_peer().start(UsbAuthRole::Connector, 2);
    Bytes proof = sent(ipad.receive(connector.hello(), ipad_peer().signer()));
    auto shared = agree(ipad_peer().agreement_key(), connector_peer().agreement_public);
    check(shared.has_value());
    const Bytes32 ipad_nonce = nonce_of(1);
    const Bytes32 connector_nonce = nonce_of(2);
    RecordKeys keys = derive_record_keys(
        Secret32(std::move(*shared)),
        {ipad_nonce, connector_nonce, ipad_peer().fingerprint, connector_peer().fingerprint});
    return {ipad.hello(), std::move(proof), std::move(keys)};
  }
};

const IpadSide& ipad_side() {
  static const IpadSide side = IpadSide::make();
  return side;
}

// Drives a freshly authenticated connector session with the input as a script of what the iPad
// sends: records in order, replayed, skipped, corrupted, made up or reflected, and verdicts in any
// order.
void check_records(ByteView script) {
  const IpadSide& ipad = ipad_side();
  UsbAuthSession connector = connector_peer().start(UsbAuthRole::Connector, 2);
  const AuthSigner connector_signer = connector_peer().signer();
  (void)sent(connector.receive(ipad.hello, connector_signer));
  check(connector.receive(ipad.proof, connector_signer) ==
        Outputs{{UsbAuthOutput::Authenticated{ipad_peer().fingerprint, "fuzz"}}});

  std::uint32_t sequence = 0;
  std::optional<std::uint8_t> verdict;
  std::vector<Bytes> delivered;
  std::size_t at = 0;
  const auto next = [&]() -> std::uint8_t { return at < script.size() ? script[at++] : 0; };
  const auto seal = [&](ByteView payload) {
    return seal_record(ipad.keys.ipad.view(), sequence++, payload);
  };
  const auto deliver = [&](const Bytes& record) {
    return connector.receive(record, connector_signer);
  };
  // A payload from the script, never empty, that is link data rather than an
  // authentication message.
  const auto payload = [&]() {
    Bytes bytes(next() % 32 + 1);
    for (std::uint8_t& byte : bytes)
      byte = next();
    if (bytes[0] == 'L')
      bytes[0] = 0;
    return bytes;
  };

  while (at < script.size() && !connector.failure()) {
    switch (next() % 7) {
      case 0: {
        const Bytes data = payload();
        const Bytes record = seal(data);
        check(deliver(record) == Outputs{{UsbAuthOutput::Data{data}}});
        delivered.push_back(record);
        break;
      }
      case 1:
        if (!delivered.empty())
          check(is_failure(deliver(delivered[next() % delivered.size()]), AuthFailure::Sequence));
        break;
      case 2: {
        Bytes record = seal(payload());
        const std::size_t bit = (next() | next() << 8) % (record.size() * 8);
        record[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        check(is_failure(deliver(record), AuthFailure::BadTag));
        break;
      }
      case 3: {
        (void)seal(payload());
        check(is_failure(deliver(seal(payload())), AuthFailure::Sequence));
        break;
      }
      case 4: {
        Bytes made_up(next() % 48);
        for (std::uint8_t& byte : made_up)
          byte = next();
        check(is_failure(deliver(made_up), AuthFailure::BadTag));
        break;
      }
      case 5: {
        // A verdict may come once and then only be raised from 1 to 0; anything else ends the
        // session.
        const std::uint8_t value = next() % 2;
        const bool allowed = !verdict || (*verdict == 1 && value == 0);
        const Outputs outputs = deliver(seal(encode_auth_message(AuthVerdict{value})));
        if (allowed) {
          check(outputs == Outputs{{UsbAuthOutput::VerdictReceived{value}}});
          verdict = value;
        } else {
          check(is_failure(outputs, AuthFailure::OutOfOrder));
        }
        break;
      }
      case 6:
        // The connector's own direction sent back at it.
        check(is_failure(deliver(seal_record(ipad.keys.connector.view(), sequence, payload())),
                         AuthFailure::BadTag));
        break;
    }
  }
  if (connector.failure())
    check(connector.receive(seal(Bytes{1}), connector_signer).empty());
}

}  // namespace

// Each handshake makes and frees many small OpenSSL buffers. Under the default 256 MB quarantine
// every allocation lands on fresh pages, which costs more than the handshake itself; 16 MB still
// holds far more than one input frees, so a use after free within an input is still caught.
extern "C" const char* __asan_default_options() {
  return "quarantine_size_mb=16";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0)
    return 0;
  const ByteView rest(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      check_codec(rest);
      break;
    case 1:
      check_introduction(rest);
      break;
    case 2:
      check_records(rest);
      break;
  }
  return 0;
}
