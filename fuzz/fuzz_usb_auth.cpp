// Properties of USB authentication:
// - any bytes decode to an authentication message that encodes back to the same bytes, or are
//   refused;
// - before authentication, nothing a peer sends without a valid proof authenticates it or yields
//   link data;
// - on an authenticated link driven by the input, records sealed by the iPad arrive as sent, and a
//   record with any bit flipped, replayed, reordered, or made up is refused and ends the session.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/crypto/agreement.hpp"
#include "core/crypto/signing_key.hpp"
#include "core/usb/auth/usb_auth_session.hpp"

namespace {

using namespace tamrin;
using Outputs = std::vector<UsbAuthOutput>;

void check(bool condition) {
  if (!condition)
    std::abort();
}

struct Peer {
  SigningKey key;
  PeerFingerprint fingerprint;
  P256Point public_key{};

  static Peer make() {
    auto key = SigningKey::from_pkcs8(generate_pkcs8()->view());
    const Bytes public_key = key->public_key();
    Peer peer{std::move(*key), *fingerprint_of(public_key), {}};
    std::copy(public_key.begin(), public_key.end(), peer.public_key.begin());
    return peer;
  }

  AuthSigner signer() const {
    return [this](ByteView transcript) { return sign(key, transcript); };
  }

  UsbAuthSession start(UsbAuthRole role, std::uint8_t fill) const {
    Bytes32 nonce;
    nonce.fill(fill);
    return UsbAuthSession::start(role, {fingerprint, public_key, "fuzz"}, nonce, 0,
                                 std::move(*generate_agreement_key()));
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

void check_introduction(ByteView data) {
  UsbAuthSession connector = connector_peer().start(UsbAuthRole::Connector, 2);
  for (const UsbAuthOutput& output : connector.receive(data, connector_peer().signer())) {
    check(std::holds_alternative<UsbAuthOutput::Send>(output.value) ||
          std::holds_alternative<UsbAuthOutput::AuthFailed>(output.value));
  }
  check(!connector.authenticated());
}

// Drives an authenticated link with the input as a script of operations.
void check_records(ByteView script) {
  UsbAuthSession ipad = ipad_peer().start(UsbAuthRole::IPad, 1);
  UsbAuthSession connector = connector_peer().start(UsbAuthRole::Connector, 2);
  const AuthSigner ipad_signer = ipad_peer().signer();
  const AuthSigner connector_signer = connector_peer().signer();
  const Bytes connector_proof = sent(connector.receive(ipad.hello(), connector_signer));
  const Bytes ipad_proof = sent(ipad.receive(connector.hello(), ipad_signer));
  check(connector.receive(ipad_proof, connector_signer).size() == 1);
  check(ipad.receive(connector_proof, ipad_signer).size() == 1);
  check(connector.authenticated() && ipad.authenticated());

  std::vector<Bytes> delivered;
  std::size_t at = 0;
  const auto next = [&]() -> std::uint8_t { return at < script.size() ? script[at++] : 0; };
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
    switch (next() % 6) {
      case 0: {
        const Bytes data = payload();
        const Bytes record = *ipad.seal(data);
        check(deliver(record) == Outputs{{UsbAuthOutput::Data{data}}});
        delivered.push_back(record);
        break;
      }
      case 1:
        if (!delivered.empty())
          check(is_failure(deliver(delivered[next() % delivered.size()]), AuthFailure::Sequence));
        break;
      case 2: {
        Bytes record = *ipad.seal(payload());
        const std::size_t bit = (next() | next() << 8) % (record.size() * 8);
        record[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        check(is_failure(deliver(record), AuthFailure::BadTag));
        break;
      }
      case 3: {
        (void)*ipad.seal(payload());
        const Bytes later = *ipad.seal(payload());
        check(is_failure(deliver(later), AuthFailure::Sequence));
        break;
      }
      case 4: {
        Bytes made_up(next() % 48);
        for (std::uint8_t& byte : made_up)
          byte = next();
        check(connector.receive(made_up, connector_signer).size() == 1 &&
              connector.failure() == AuthFailure::BadTag);
        break;
      }
      case 5: {
        const std::uint8_t value = next() % 2;
        const auto before = ipad.verdict_sent();
        const auto record = ipad.send_verdict(value);
        const bool allowed = !before || (*before == 1 && value == 0);
        check(record.has_value() == allowed);
        if (record)
          check(deliver(*record) == Outputs{{UsbAuthOutput::VerdictReceived{value}}});
        break;
      }
    }
  }
  if (connector.failure())
    check(connector.receive(*ipad.seal(Bytes{1}), connector_signer).empty());
}

}  // namespace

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
