/*
 * Checks the sealed record format and the sequence counter. A record is the 4-byte sequence in
 * little-endian order, then the payload, then the first 16 bytes of an HMAC over those two.
 * Opening gives back the sequence and payload only when length, payload and tag all hold.
 */
#include "core/usb/auth/sealed_record.hpp"

#include <gtest/gtest.h>

#include "tests/support/reference_mac.hpp"

namespace tamrin {
namespace {

const Bytes kKey(32, 0x4b);

TEST(SealedRecord, CarriesSequencePayloadAndA16ByteTag) {
  const Bytes payload = {'L', 'N', 'T', 'C', 9};
  const Bytes record = seal_record(kKey, 0x01020304, payload);
  // 0x01020304 goes out low byte first: 4, 3, 2, 1.
  const Bytes sealed = concat({Bytes{4, 3, 2, 1}, payload});
  const Reference32 tag = reference_hmac(kKey, sealed);
  EXPECT_EQ(record, concat({sealed, ByteView(tag).first(16)}));

  const auto opened = open_record(kKey, record);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->sequence, 0x01020304u);
  EXPECT_EQ(Bytes(opened->payload.begin(), opened->payload.end()), payload);
}

TEST(SealedRecord, OpensNothingAlteredOrUnderAnotherKey) {
  const Bytes record = seal_record(kKey, 7, Bytes{0x42});
  // 4 sequence bytes, 1 payload byte and 16 tag bytes make the 21-byte smallest record.
  ASSERT_EQ(record.size(), kSmallestSealedRecord);
  EXPECT_TRUE(open_record(kKey, record).has_value());
  for (std::size_t bit = 0; bit < record.size() * 8; ++bit) {
    Bytes flipped = record;
    flipped[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    EXPECT_FALSE(open_record(kKey, flipped).has_value()) << bit;
  }
  EXPECT_FALSE(open_record(Bytes(32, 0x4c), record).has_value());
  // One byte short of the smallest record.
  EXPECT_FALSE(open_record(kKey, ByteView(record).first(20)).has_value());
  // No payload at all, even with a tag that matches the sequence number alone.
  const Reference32 tag = reference_hmac(kKey, Bytes{7, 0, 0, 0});
  EXPECT_FALSE(open_record(kKey, concat({Bytes{7, 0, 0, 0}, ByteView(tag).first(16)})));
}

TEST(SealedRecord, SequenceNumbersStopBefore0xFFFFFFFF) {
  RecordSequence fresh;
  // A fresh counter hands out 0 first and then counts up, each value once.
  EXPECT_EQ(fresh.take(), 0u);
  EXPECT_EQ(fresh.take(), 1u);
  RecordSequence nearly_done(0xFFFFFFFD);
  EXPECT_EQ(nearly_done.take(), 0xFFFFFFFDu);
  EXPECT_EQ(nearly_done.take(), 0xFFFFFFFEu);
  // 0xFFFFFFFF is never handed out, and once the counter is used up it keeps returning nullopt.
  EXPECT_EQ(nearly_done.take(), std::nullopt);
  EXPECT_EQ(nearly_done.take(), std::nullopt);
}

}  // namespace
}  // namespace tamrin
