/*
 * Tests the DER writer and reader as a pair. Integers are written minimal and positive, and
 * lengths use the shortest form and read back. The reader refuses truncated, indefinite, high-tag
 * and non-minimal encodings while walking consecutive elements.
 */
#include <gtest/gtest.h>

#include "core/crypto/der.hpp"
#include "core/crypto/der_reader.hpp"
#include "core/crypto/der_writer.hpp"
#include "tests/support/hex.hpp"

namespace tamrin {
namespace {

TEST(DerWriter, IntegersAreMinimalAndPositive) {
  struct Case {
    const char* magnitude;
    const char* encoded;
  };
  // An empty or all-zero magnitude encodes as zero, leading zero bytes are stripped, and a set top
  // bit gains a 0x00 pad. So 80 becomes 02 02 00 80, and 00000080FF becomes 02 03 00 80 FF.
  const Case cases[] = {
      {"", "020100"},     {"00", "020100"},     {"000005", "020105"}, {"7F", "02017F"},
      {"80", "02020080"}, {"00FF", "020200FF"}, {"0100", "02020100"}, {"00000080FF", "0203 0080FF"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(der::unsigned_integer(from_hex(c.magnitude)), from_hex(c.encoded)) << c.magnitude;
}

// Every length form the writer produces reads back to the same content.
TEST(DerWriter, LengthsUseTheShortestFormAndReadBack) {
  struct Case {
    std::size_t length;
    const char* header;
  };
  // Lengths up to 127 fit the short form. Lengths from 128 to 255 need 0x81 plus one byte, and
  // lengths up to 65535 need 0x82 plus two.
  const Case cases[] = {
      {0, "0400"},     {127, "047F"},     {128, "048180"},
      {255, "0481FF"}, {256, "04820100"}, {65535, "0482FFFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    Bytes content(c.length, 0x5A);
    Bytes encoded = der::element(0x04, content);
    Bytes header = from_hex(c.header);
    ASSERT_EQ(encoded.size(), header.size() + c.length);
    EXPECT_EQ(Bytes(encoded.begin(), encoded.begin() + static_cast<long>(header.size())), header);

    der::Reader reader(encoded);
    auto element = reader.read();
    ASSERT_TRUE(element);
    EXPECT_EQ(element->tag, 0x04);
    EXPECT_EQ(element->content.size(), c.length);
    EXPECT_TRUE(reader.at_end());
  }
  // 65536 needs three length bytes, written as 0x83 01 00 00.
  Bytes huge = der::element(0x04, Bytes(65536, 0));
  EXPECT_EQ(Bytes(huge.begin(), huge.begin() + 5), from_hex("0483010000"));
}

TEST(DerReader, RefusesBrokenElements) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  auto with_content = [](const char* header, std::size_t length) {
    Bytes bytes = from_hex(header);
    bytes.resize(bytes.size() + length, 0);
    return bytes;
  };
  // The non-minimal cases encode lengths 127, 128 and 256 with more length bytes than they need,
  // so each must fail even though the content is present.
  const Case cases[] = {
      {"empty", {}},
      {"tag only", from_hex("30")},
      {"content past the end", from_hex("300500")},
      {"high tag number form", from_hex("1F0100")},
      {"indefinite length", from_hex("308000 00")},
      {"0x81 below 128", with_content("30817F", 127)},
      {"0x82 with leading zero", with_content("30820080", 128)},
      {"three length bytes", with_content("3083000100", 256)},
      {"0x82 cut short", from_hex("3082 01")},
  };
  for (const Case& c : cases) {
    der::Reader reader(c.bytes);
    EXPECT_FALSE(reader.read().has_value()) << c.name;
  }
}

TEST(DerReader, WalksConsecutiveElements) {
  // A [0] element wrapping INTEGER 2, then INTEGER 5, then an empty SEQUENCE. peek_tag does not
  // consume, so the first read still returns the [0] element.
  Bytes bytes = from_hex("A003020102 0201 05 3000");
  der::Reader reader(bytes);
  EXPECT_EQ(reader.peek_tag(), der::kContext0);
  auto version = reader.read();
  ASSERT_TRUE(version);
  EXPECT_EQ(Bytes(version->content.begin(), version->content.end()), from_hex("020102"));
  EXPECT_EQ(reader.read()->tag, der::kInteger);
  EXPECT_EQ(reader.read()->content.size(), 0u);
  EXPECT_TRUE(reader.at_end());
  EXPECT_FALSE(reader.peek_tag().has_value());
  EXPECT_FALSE(reader.read().has_value());
}

}  // namespace
}  // namespace tamrin
