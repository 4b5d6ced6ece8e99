#include "core/usb/auth/auth_transcript.hpp"

#include "core/crypto/hash.hpp"
#include "core/wire/wire_writer.hpp"

namespace tamrin {

namespace {

void append(Bytes& out, ByteView bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace

Bytes transcript_bytes(const AuthTranscript& transcript) {
  const AuthHello& signer = transcript.signer_hello;
  const AuthHello& other = transcript.other_hello;
  Bytes out;
  out.reserve(275 + signer.name.size());
  append(out, label_bytes("lintra-usb-v2"));
  put_u16(out, kUsbAuthVersion);
  out.push_back(static_cast<std::uint8_t>(transcript.signer));
  append(out, signer.fingerprint.bytes);
  append(out, other.fingerprint.bytes);
  append(out, other.nonce);
  append(out, signer.nonce);
  append(out, signer.agreement_key);
  append(out, other.agreement_key);
  out.push_back(static_cast<std::uint8_t>(signer.name.size()));
  append(out, label_bytes(signer.name));
  return out;
}

}  // namespace tamrin
