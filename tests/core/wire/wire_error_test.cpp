/*
 * Tests the wire error type's two text forms and the byte reader's little-endian reads. Each error
 * kind is checked against a readable display string and a debug string shaped like a struct. The
 * reader tests build values low byte first and show that a failed read leaves the position where
 * it was, so a smaller read can still succeed afterwards.
 */
#include "core/wire/wire_error.hpp"

#include <gtest/gtest.h>

#include "core/wire/wire_reader.hpp"

namespace tamrin {
namespace {

TEST(WireError, DisplayAndDebugForms) {
  struct Case {
    WireError error;
    const char* display;
    const char* debug;
  };
  // The type code is shown as two hex digits in the display form but in decimal in the debug form:
  // 14 is "0x0e" and "UnknownType(14)". wrong_length takes (expected, actual), but the display
  // form names the actual length first.
  const Case cases[] = {
      {WireError::truncated(), "truncated", "Truncated"},
      {WireError::bad_magic(), "bad magic", "BadMagic"},
      {WireError::unsupported_version(9), "unsupported version 9", "UnsupportedVersion(9)"},
      {WireError::unknown_type(14), "unknown type 0x0e", "UnknownType(14)"},
      {WireError::unknown_type(0), "unknown type 0x00", "UnknownType(0)"},
      {WireError::reserved_bits_set(), "reserved bits set", "ReservedBitsSet"},
      {WireError::payload_too_large(300, 256), "payload 300 bytes over the limit 256",
       "PayloadTooLarge { size: 300, limit: 256 }"},
      {WireError::wrong_length(16, 17), "length 17, expected 16",
       "WrongLength { expected: 16, actual: 17 }"},
      {WireError::trailing_bytes(3), "3 trailing bytes", "TrailingBytes(3)"},
      {WireError::invalid_field("name"), "invalid name", "InvalidField(\"name\")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(display_text(c.error), c.display);
    EXPECT_EQ(debug_text(c.error), c.debug);
  }
}

TEST(WireReader, ReadsLittleEndianAndStaysPutOnFailure) {
  const std::uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
  WireReader reader{ByteView(bytes)};
  // Bytes 01 02 make 0x0201, and the next four make 0x06050403. That leaves one byte, so the
  // eight-byte read on the next line fails.
  EXPECT_EQ(*reader.read_u16(), 0x0201);
  EXPECT_EQ(*reader.read_u32(), 0x06050403u);
  auto too_long = reader.read_u64();
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error(), WireError::truncated());
  EXPECT_EQ(reader.remaining(), 1u);
  // A two-byte read with one byte left fails, and the following read_u8 still gets 0x07, so the
  // failure consumed nothing.
  EXPECT_FALSE(reader.read_bytes(2).ok());
  EXPECT_EQ(*reader.read_u8(), 0x07);
  EXPECT_EQ(reader.remaining(), 0u);
}

TEST(WireReader, ReadsFloatAndViews) {
  const std::uint8_t bytes[] = {0x00, 0x00, 0x80, 0x3f, 0xaa, 0xbb};
  WireReader reader{ByteView(bytes)};
  // The bytes 00 00 80 3f read low byte first give 0x3f800000, the IEEE-754 single-precision bit
  // pattern of 1.0.
  EXPECT_EQ(*reader.read_f32(), 1.0f);
  auto view = reader.read_view(2);
  ASSERT_TRUE(view.ok());
  EXPECT_EQ((*view)[1], 0xbb);
}

}  // namespace
}  // namespace tamrin
