#include <gtest/gtest.h>

#include <cstddef>
#include <optional>

#include "core/pairing/base64url.hpp"
#include "core/pairing/pairing_code.hpp"
#include "tests/support/reference_mac.hpp"

namespace tamrin {
namespace {

TEST(Base64Url, EncodesTheStandardVectorsWithTheUrlAlphabetAndNoPadding) {
  struct Case {
    Bytes input;
    const char* text;
  };
  const Case cases[] = {
      {{}, ""},
      {Bytes{'f'}, "Zg"},
      {Bytes{'f', 'o'}, "Zm8"},
      {Bytes{'f', 'o', 'o'}, "Zm9v"},
      {Bytes{'f', 'o', 'o', 'b'}, "Zm9vYg"},
      {Bytes{'f', 'o', 'o', 'b', 'a'}, "Zm9vYmE"},
      {Bytes{'f', 'o', 'o', 'b', 'a', 'r'}, "Zm9vYmFy"},
      // "+/+/" and "+/8=" in the standard alphabet.
      {Bytes{0xFB, 0xFF, 0xBF}, "-_-_"},
      {Bytes{0xFB, 0xFF}, "-_8"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(base64url_encode(c.input), c.text);
}

TEST(Base64Url, DecodesOnlyTheOneTextTheEncoderWrites) {
  struct Case {
    const char* text;
    std::optional<Bytes> bytes;
  };
  const Case cases[] = {
      {"", Bytes{}},
      {"Zg", Bytes{'f'}},
      {"Zm8", Bytes{'f', 'o'}},
      {"Zm9v", Bytes{'f', 'o', 'o'}},
      {"Zm9vYmFy", Bytes{'f', 'o', 'o', 'b', 'a', 'r'}},
      {"-_-_", Bytes{0xFB, 0xFF, 0xBF}},
      {"-_8", Bytes{0xFB, 0xFF}},
      // The standard alphabet's "+" and "/" and any "=" padding are not part of the URL-safe form.
      {"+/+/", std::nullopt},
      {"Zg==", std::nullopt},
      {"Zm8=", std::nullopt},
      {"Zm 9", std::nullopt},
      // One dangling character cannot carry a whole byte.
      {"Z", std::nullopt},
      {"Zm9vY", std::nullopt},
      // Leftover bits must be zero, so "Zh" is not a second spelling of "Zg".
      {"Zh", std::nullopt},
      {"Zm9", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(base64url_decode(c.text), c.bytes) << c.text;

  Bytes all;
  for (int i = 0; i < 256; ++i)
    all.push_back(static_cast<std::uint8_t>(i));
  for (std::size_t size = 0; size <= all.size(); size += 7) {
    const Bytes part(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(size));
    EXPECT_EQ(base64url_decode(base64url_encode(part)), part) << size;
  }
}

TEST(PairingCode, SpellsRandomThenCheckFiveBitsAtATime) {
  struct Case {
    std::uint32_t code_random;
    std::uint32_t code_check;
    const char* text;
  };
  const Case cases[] = {
      {0, 0, "00000-00000"},
      {0x1FFFFFF, 0x1FFFFFF, "ZZZZZ-ZZZZZ"},
      {1, 32, "00001-00010"},
      // 10, 18, 19, 20, 27: the characters after the skipped I, L, O and U.
      {(10u << 20) | (18u << 15) | (19u << 10) | (20u << 5) | 27u, 0, "AJKMV-00000"},
      // Bits above the 25 of each half are ignored.
      {0xFE000001, 0xFE000000, "00001-00000"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(code_text(c.code_random, c.code_check), c.text);
}

}  // namespace
}  // namespace tamrin
