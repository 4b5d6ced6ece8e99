#include "core/usb/auth/record_keys.hpp"

#include "core/crypto/hash.hpp"

namespace tamrin {

namespace {

void append(Bytes& out, ByteView bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

Secret32 expand(const Secret32& pseudorandom_key, const RecordKeyInputs& inputs,
                UsbAuthRole sender) {
  Bytes info;
  append(info, label_bytes("lintra-usb-v2 session"));
  append(info, inputs.ipad_fingerprint.bytes);
  append(info, inputs.connector_fingerprint.bytes);
  info.push_back(static_cast<std::uint8_t>(sender));
  info.push_back(static_cast<std::uint8_t>(other_role(sender)));
  return Secret32(hkdf_expand(pseudorandom_key.view(), info));
}

}  // namespace

RecordKeys derive_record_keys(Secret32 shared_secret, const RecordKeyInputs& inputs) {
  Bytes salt;
  append(salt, inputs.ipad_nonce);
  append(salt, inputs.connector_nonce);
  const Secret32 pseudorandom_key(hkdf_extract(salt, shared_secret.view()));
  return RecordKeys{expand(pseudorandom_key, inputs, UsbAuthRole::IPad),
                    expand(pseudorandom_key, inputs, UsbAuthRole::Connector)};
}

}  // namespace tamrin
