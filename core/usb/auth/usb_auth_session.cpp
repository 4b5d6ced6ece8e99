#include "core/usb/auth/usb_auth_session.hpp"

#include <algorithm>
#include <utility>

#include "core/crypto/signing_key.hpp"
#include "core/wire/display_name.hpp"

namespace tamrin {

namespace {

// A verdict may be given once, and then only raised from 1 (not in the book) to 0 (in it), so a
// peer that becomes paired is upgraded and a verdict is never taken back.
bool may_follow(std::optional<std::uint8_t> previous, std::uint8_t next) {
  return !previous || (*previous == 1 && next == 0);
}

}  // namespace

UsbAuthSession UsbAuthSession::start(UsbAuthRole role, const Identity& own, const Bytes32& nonce,
                                     std::uint64_t now, AgreementKeyPair agreement) {
  AuthHello hello;
  hello.nonce = nonce;
  hello.fingerprint = own.fingerprint;
  std::copy_n(agreement.public_key.begin(),
              std::min(agreement.public_key.size(), hello.agreement_key.size()),
              hello.agreement_key.begin());
  hello.name = clean_display_name(own.name);
  return UsbAuthSession(role, std::move(hello), own.public_key, now,
                        std::move(agreement.private_key));
}

UsbAuthSession::UsbAuthSession(UsbAuthRole role, AuthHello own_hello, P256Point own_public_key,
                               std::uint64_t now, AgreementKey agreement_key)
    : role_(role),
      own_hello_(std::move(own_hello)),
      own_public_key_(own_public_key),
      start_time_(now),
      agreement_key_(std::move(agreement_key)) {}

Bytes UsbAuthSession::hello() const {
  return encode_auth_message(own_hello_);
}

std::vector<UsbAuthOutput> UsbAuthSession::receive(ByteView bytes, const AuthSigner& signer) {
  if (failure_)
    return {};
  if (authenticated_)
    return on_record(bytes);
  if (!is_auth_message(bytes))
    return fail(AuthFailure::InputBeforeProof);
  auto message = decode_auth_message(bytes);
  if (!message)
    return fail(AuthFailure::Malformed);
  if (auto* hello = std::get_if<AuthHello>(&*message))
    return on_hello(std::move(*hello), signer);
  if (const auto* proof = std::get_if<AuthProof>(&*message))
    return on_proof(*proof);
  return fail(AuthFailure::OutOfOrder);
}

std::vector<UsbAuthOutput> UsbAuthSession::on_hello(AuthHello hello, const AuthSigner& signer) {
  if (peer_hello_)
    return fail(AuthFailure::OutOfOrder);
  // A peer that echoes any part of our introduction may be replaying it back at us.
  if (hello.nonce == own_hello_.nonce || hello.fingerprint == own_hello_.fingerprint ||
      hello.agreement_key == own_hello_.agreement_key)
    return fail(AuthFailure::Reflected);

  auto shared = agree(std::move(*agreement_key_), hello.agreement_key);
  agreement_key_.reset();
  if (!shared)
    return fail(AuthFailure::SigningFailed);
  const bool ipad = role_ == UsbAuthRole::IPad;
  const AuthHello& ipad_hello = ipad ? own_hello_ : hello;
  const AuthHello& connector_hello = ipad ? hello : own_hello_;
  keys_ = derive_record_keys(Secret32(std::move(*shared)),
                             {ipad_hello.nonce, connector_hello.nonce, ipad_hello.fingerprint,
                              connector_hello.fingerprint});
  peer_hello_ = std::move(hello);

  const auto signature =
      signer ? signer(transcript_bytes({role_, own_hello_, *peer_hello_})) : std::nullopt;
  if (!signature || signature->size() < kSmallestAuthSignature ||
      signature->size() > kLargestAuthSignature)
    return fail(AuthFailure::SigningFailed);
  return {{UsbAuthOutput::Send{encode_auth_message(AuthProof{own_public_key_, *signature})}}};
}

std::vector<UsbAuthOutput> UsbAuthSession::on_proof(const AuthProof& proof) {
  if (!peer_hello_ || !keys_)
    return fail(AuthFailure::OutOfOrder);
  if (fingerprint_of(proof.identity_key) != peer_hello_->fingerprint)
    return fail(AuthFailure::KeyMismatch);
  const Bytes transcript = transcript_bytes({other_role(role_), *peer_hello_, own_hello_});
  if (!verify(proof.identity_key, transcript, proof.signature))
    return fail(AuthFailure::BadSignature);
  authenticated_ = true;
  return {{UsbAuthOutput::Authenticated{peer_hello_->fingerprint, peer_hello_->name}}};
}

std::vector<UsbAuthOutput> UsbAuthSession::on_record(ByteView bytes) {
  const auto record = open_record(keys_->sent_by(other_role(role_)).view(), bytes);
  if (!record)
    return fail(AuthFailure::BadTag);
  const auto expected = receive_sequence_.take();
  if (!expected || record->sequence != *expected)
    return fail(AuthFailure::Sequence);

  if (!is_auth_message(record->payload))
    return {{UsbAuthOutput::Data{Bytes(record->payload.begin(), record->payload.end())}}};
  const auto message = decode_auth_message(record->payload);
  const auto* verdict = message ? std::get_if<AuthVerdict>(&*message) : nullptr;
  if (verdict == nullptr || !may_follow(verdict_received_, verdict->value))
    return fail(AuthFailure::OutOfOrder);
  verdict_received_ = verdict->value;
  return {{UsbAuthOutput::VerdictReceived{verdict->value}}};
}

std::vector<UsbAuthOutput> UsbAuthSession::fail(AuthFailure failure) {
  failure_ = failure;
  return {{UsbAuthOutput::AuthFailed{failure}}};
}

std::optional<Bytes> UsbAuthSession::send_verdict(std::uint8_t value) {
  if (value > 1 || !may_follow(verdict_sent_, value))
    return std::nullopt;
  auto record = seal(encode_auth_message(AuthVerdict{value}));
  if (record)
    verdict_sent_ = value;
  return record;
}

std::optional<Bytes> UsbAuthSession::seal(ByteView payload) {
  if (!authenticated_ || failure_ || payload.empty())
    return std::nullopt;
  const auto sequence = send_sequence_.take();
  if (!sequence)
    return std::nullopt;
  return seal_record(keys_->sent_by(role_).view(), *sequence, payload);
}

}  // namespace tamrin
