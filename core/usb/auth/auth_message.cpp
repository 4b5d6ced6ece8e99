#include "core/usb/auth/auth_message.hpp"

#include <algorithm>

#include "core/crypto/agreement.hpp"
#include "core/overloaded.hpp"
#include "core/wire/display_name.hpp"
#include "core/wire/wire_reader.hpp"

namespace tamrin {

namespace {

constexpr std::uint8_t kMagic[2] = {'L', 'U'};
enum : std::uint8_t { kHelloType = 1, kProofType = 2, kVerdictType = 3 };

void append(Bytes& out, ByteView bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

template <std::size_t N>
Result<std::array<std::uint8_t, N>, WireError> read_array(WireReader& reader) {
  auto view = reader.read_view(N);
  if (!view)
    return Err{view.error()};
  std::array<std::uint8_t, N> out;
  std::copy(view->begin(), view->end(), out.begin());
  return out;
}

Result<AuthMessage, WireError> read_hello(WireReader& reader) {
  AuthHello hello;
  auto nonce = read_array<32>(reader);
  if (!nonce)
    return Err{nonce.error()};
  hello.nonce = *nonce;
  auto fingerprint = read_array<32>(reader);
  if (!fingerprint)
    return Err{fingerprint.error()};
  hello.fingerprint.bytes = *fingerprint;
  auto key = read_array<65>(reader);
  if (!key)
    return Err{key.error()};
  if (!is_valid_public_key(*key))
    return Err{WireError::invalid_field("agreement key")};
  hello.agreement_key = *key;
  auto length = reader.read_u8();
  if (!length)
    return Err{length.error()};
  if (*length > kDisplayNameLimit)
    return Err{WireError::invalid_field("label")};
  auto name = reader.read_view(*length);
  if (!name)
    return Err{name.error()};
  hello.name.assign(name->begin(), name->end());
  if (!is_valid_label(hello.name))
    return Err{WireError::invalid_field("label")};
  return AuthMessage{std::move(hello)};
}

Result<AuthMessage, WireError> read_proof(WireReader& reader) {
  AuthProof proof;
  auto key = read_array<65>(reader);
  if (!key)
    return Err{key.error()};
  if ((*key)[0] != 0x04)
    return Err{WireError::invalid_field("public key")};
  proof.identity_key = *key;
  auto length = reader.read_u8();
  if (!length)
    return Err{length.error()};
  if (*length < kSmallestAuthSignature || *length > kLargestAuthSignature)
    return Err{WireError::invalid_field("signature")};
  auto signature = reader.read_bytes(*length);
  if (!signature)
    return Err{signature.error()};
  proof.signature = std::move(*signature);
  return AuthMessage{std::move(proof)};
}

Result<AuthMessage, WireError> read_verdict(WireReader& reader) {
  auto value = reader.read_u8();
  if (!value)
    return Err{value.error()};
  if (*value > 1)
    return Err{WireError::invalid_field("verdict")};
  return AuthMessage{AuthVerdict{*value}};
}

}  // namespace

bool is_auth_message(ByteView bytes) {
  return bytes.size() >= 2 && bytes[0] == kMagic[0] && bytes[1] == kMagic[1];
}

Bytes encode_auth_message(const AuthMessage& message) {
  Bytes out = {kMagic[0], kMagic[1], kUsbAuthVersion};
  std::visit(Overloaded{
                 [&](const AuthHello& hello) {
                   out.push_back(kHelloType);
                   append(out, hello.nonce);
                   append(out, hello.fingerprint.bytes);
                   append(out, hello.agreement_key);
                   out.push_back(static_cast<std::uint8_t>(hello.name.size()));
                   append(out, {reinterpret_cast<const std::uint8_t*>(hello.name.data()),
                                hello.name.size()});
                 },
                 [&](const AuthProof& proof) {
                   out.push_back(kProofType);
                   append(out, proof.identity_key);
                   out.push_back(static_cast<std::uint8_t>(proof.signature.size()));
                   append(out, proof.signature);
                 },
                 [&](const AuthVerdict& verdict) {
                   out.push_back(kVerdictType);
                   out.push_back(verdict.value);
                 },
             },
             message);
  return out;
}

Result<AuthMessage, WireError> decode_auth_message(ByteView bytes) {
  if (bytes.size() > kAuthMessageLimit)
    return Err{WireError::payload_too_large(bytes.size(), kAuthMessageLimit)};
  WireReader reader(bytes);
  auto magic = reader.read_view(2);
  if (!magic)
    return Err{magic.error()};
  if ((*magic)[0] != kMagic[0] || (*magic)[1] != kMagic[1])
    return Err{WireError::bad_magic()};
  auto version = reader.read_u8();
  if (!version)
    return Err{version.error()};
  if (*version != kUsbAuthVersion)
    return Err{WireError::unsupported_version(*version)};
  auto type = reader.read_u8();
  if (!type)
    return Err{type.error()};

  Result<AuthMessage, WireError> message = Err{WireError::unknown_type(*type)};
  switch (*type) {
    case kHelloType:
      message = read_hello(reader);
      break;
    case kProofType:
      message = read_proof(reader);
      break;
    case kVerdictType:
      message = read_verdict(reader);
      break;
    default:
      break;
  }
  if (message && reader.remaining() != 0)
    return Err{WireError::trailing_bytes(reader.remaining())};
  return message;
}

}  // namespace tamrin
