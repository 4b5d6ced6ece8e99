#include "core/usb/auth/sealed_record.hpp"

#include "core/crypto/hash.hpp"
#include "core/wire/wire_reader.hpp"
#include "core/wire/wire_writer.hpp"

namespace tamrin {

Bytes seal_record(ByteView key, std::uint32_t sequence, ByteView payload) {
  Bytes record;
  record.reserve(4 + payload.size() + kRecordTagSize);
  put_u32(record, sequence);
  record.insert(record.end(), payload.begin(), payload.end());
  const Digest tag = hmac_sha256(key, record);
  record.insert(record.end(), tag.begin(), tag.begin() + kRecordTagSize);
  return record;
}

std::optional<OpenedRecord> open_record(ByteView key, ByteView record) {
  if (record.size() < kSmallestSealedRecord)
    return std::nullopt;
  const ByteView sealed = record.first(record.size() - kRecordTagSize);
  const Digest expected = hmac_sha256(key, sealed);
  if (!constant_time_equal(ByteView(expected).first(kRecordTagSize), record.last(kRecordTagSize)))
    return std::nullopt;
  WireReader reader(sealed);
  const std::uint32_t sequence = *reader.read_u32();
  return OpenedRecord{sequence, sealed.subspan(4)};
}

}  // namespace tamrin
