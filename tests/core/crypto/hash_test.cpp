/*
 * Checks SHA-256, HMAC-SHA-256 and HKDF against published vectors, plus the tag comparison
 * helpers. sha256 hashes a list of parts as if they were concatenated, and hmac_verify accepts
 * only the exact full tag. hkdf_expand yields a 32-byte Digest, and constant_time_equal treats a
 * length difference as inequality.
 */
#include "core/crypto/hash.hpp"

#include <gtest/gtest.h>

#include "tests/support/hex.hpp"

namespace tamrin {
namespace {

Bytes repeated(std::uint8_t byte, std::size_t count) {
  return Bytes(count, byte);
}

// Loops in int so that a last value of 255 cannot wrap the counter; both ends are included.
Bytes counting(std::uint8_t first, std::uint8_t last) {
  Bytes out;
  for (int value = first; value <= last; ++value)
    out.push_back(static_cast<std::uint8_t>(value));
  return out;
}

// Copies the label_bytes view of the text into owned Bytes so the cases can store it.
Bytes text(std::string_view value) {
  ByteView view = label_bytes(value);
  return Bytes(view.begin(), view.end());
}

TEST(Sha256, KnownDigestsAndPartsConcatenate) {
  Digest empty = sha256({});
  EXPECT_EQ(Bytes(empty.begin(), empty.end()),
            from_hex("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
  Digest abc = sha256({label_bytes("abc")});
  EXPECT_EQ(Bytes(abc.begin(), abc.end()),
            from_hex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
  // An empty part in the middle changes nothing: "a" + "" + "bc" hashes like "abc".
  EXPECT_EQ(sha256({label_bytes("a"), ByteView{}, label_bytes("bc")}), abc);
}

// RFC 4231, test cases 1 to 7 (case 5 checks the truncated 128-bit tag).
TEST(HmacSha256, Rfc4231Vectors) {
  struct Case {
    const char* name;
    Bytes key;
    Bytes data;
    const char* tag_hex;
  };
  const Case cases[] = {
      {"1", repeated(0x0b, 20), text("Hi There"),
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"2", text("Jefe"), text("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"3", repeated(0xaa, 20), repeated(0xdd, 50),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {"4", counting(0x01, 0x19), repeated(0xcd, 50),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {"5", repeated(0x0c, 20), text("Test With Truncation"), "a3b6167473100ee06e0c796c2955552b"},
      {"6", repeated(0xaa, 131), text("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"7", repeated(0xaa, 131),
       text("This is a test using a larger than block-size key and a larger than block-size "
            "data. The key needs to be hashed before being used by the HMAC algorithm."),
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes expected = from_hex(c.tag_hex);
    Digest tag = hmac_sha256(c.key, c.data);
    // Only the first expected.size() bytes are compared, so case 5's 16-byte tag checks a prefix
    // of the full 32-byte output.
    EXPECT_EQ(Bytes(tag.begin(), tag.begin() + static_cast<long>(expected.size())), expected);
    // In every case, verification is given the full 32-byte tag.
    EXPECT_TRUE(hmac_verify(c.key, c.data, tag));
  }
}

TEST(HmacSha256, EmptyKeyAndMessageAreAllowed) {
  // Both inputs empty still yield a full tag; the pinned value is HMAC-SHA-256 with an empty key
  // over an empty message.
  Digest tag = hmac_sha256({}, {});
  EXPECT_EQ(Bytes(tag.begin(), tag.end()),
            from_hex("b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"));
}

// Every byte of the tag counts, and a shortened or lengthened tag is never accepted.
TEST(HmacSha256, VerifyRejectsAnyAlteredTag) {
  Bytes key = repeated(0x0b, 20);
  Bytes message = text("Hi There");
  Digest tag = hmac_sha256(key, message);
  for (std::size_t i = 0; i < tag.size(); ++i) {
    Digest altered = tag;
    // Flipping the lowest bit of one byte at a time shows that no byte of the tag is skipped.
    altered[i] ^= 0x01;
    EXPECT_FALSE(hmac_verify(key, message, altered)) << "byte " << i;
  }
  // A correct 16-byte prefix is refused, so hmac_verify takes no truncated tags.
  EXPECT_FALSE(hmac_verify(key, message, ByteView(tag).first(16)));
  EXPECT_FALSE(hmac_verify(key, message, ByteView{}));
  Bytes longer(tag.begin(), tag.end());
  longer.push_back(0);
  EXPECT_FALSE(hmac_verify(key, message, longer));
  // This key has the same bytes plus one more 0x0b, and a different key must fail too.
  EXPECT_FALSE(hmac_verify(repeated(0x0b, 21), message, tag));
}

// RFC 5869, test cases 1 and 3; expansion yields the first 32 bytes of the listed OKM.
TEST(Hkdf, Rfc5869Vectors) {
  struct Case {
    const char* name;
    Bytes ikm;
    Bytes salt;
    Bytes info;
    const char* prk_hex;
    const char* okm_hex;
  };
  const Case cases[] = {
      {"1", repeated(0x0b, 22), counting(0x00, 0x0c), counting(0xf0, 0xf9),
       "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf"},
      {"3",
       repeated(0x0b, 22),
       {},
       {},
       "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // hkdf_extract takes the salt first; case 3 passes an empty salt and empty info.
    Digest prk = hkdf_extract(c.salt, c.ikm);
    EXPECT_EQ(Bytes(prk.begin(), prk.end()), from_hex(c.prk_hex));
    // hkdf_expand gives a fixed 32-byte Digest, so only the first 32 bytes of the RFC's 42-byte
    // OKM are listed.
    Digest okm = hkdf_expand(prk, c.info);
    EXPECT_EQ(Bytes(okm.begin(), okm.end()), from_hex(c.okm_hex));
  }
}

TEST(ConstantTimeEqual, ComparesLengthAndEveryByte) {
  Bytes value = counting(0, 31);
  EXPECT_TRUE(constant_time_equal(value, counting(0, 31)));
  EXPECT_TRUE(constant_time_equal(ByteView{}, ByteView{}));
  // A 31-byte prefix of equal bytes is unequal because the lengths differ.
  EXPECT_FALSE(constant_time_equal(value, counting(0, 30)));
  Bytes last_differs = value;
  // Flipping the top bit of only the last byte checks that the comparison reaches the final
  // position.
  last_differs.back() ^= 0x80;
  EXPECT_FALSE(constant_time_equal(value, last_differs));
}

}  // namespace
}  // namespace tamrin
