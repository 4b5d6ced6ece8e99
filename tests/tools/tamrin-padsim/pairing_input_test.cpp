// What the user types or scans, read back against the connector's own code and offer text.
#include "tools/tamrin-padsim/pairing_input.hpp"

#include <gtest/gtest.h>

#include "core/pairing/base64url.hpp"
#include "core/pairing/offer_text.hpp"
#include "core/pairing/pairing_code.hpp"

namespace tamrin::padsim {
namespace {

PeerFingerprint fingerprint(std::uint8_t fill) {
  PeerFingerprint fp;
  fp.bytes.fill(fill);
  return fp;
}

TEST(PairingInput, CodesRoundTripAndAreBoundToTheirComputer) {
  for (std::uint32_t random : {0u, 1u, 0x0ABCDEFu, kCodeHalfMask}) {
    const std::uint32_t check = code_check(random, fingerprint(0xC0));
    const std::string text = code_text(random, check);
    for (const std::string& typed : {text, text.substr(0, 5) + text.substr(6)}) {
      const auto code = parse_code(typed);
      ASSERT_TRUE(code) << typed;
      EXPECT_EQ(code->code_random, random);
      EXPECT_EQ(code->code_check, check);
      EXPECT_TRUE(code_matches(*code, fingerprint(0xC0)));
      EXPECT_FALSE(code_matches(*code, fingerprint(0xC1)));
    }
  }
  const auto lower = parse_code("7k3qz-m0p9r");
  ASSERT_TRUE(lower);
  EXPECT_EQ(code_text(lower->code_random, lower->code_check), "7K3QZ-M0P9R");
}

TEST(PairingInput, MalformedCodesAreRefused) {
  for (const char* text :
       {"", "7K3QZ-M0P9", "7K3QZ-M0P9RR", "7K3QZM-0P9R", "7K3QI-M0P9R", "7K3QL-M0P9R",
        "7K3QO-M0P9R", "7K3QU-M0P9R", "7K3QZ_M0P9R", "7K3Q--M0P9R"})
    EXPECT_FALSE(parse_code(text)) << text;
}

TEST(PairingInput, OfferTextsRoundTrip) {
  for (const char* name : {"D", "Desk PC", "Ørsted's Mac",
                           "0123456789012345678901234567890123456789012345678901234567890123"}) {
    const std::string text = offer_text(fingerprint(0xAB), Secret32(Bytes(32, 0x5E)), name);
    const auto offer = parse_offer_text(text);
    ASSERT_TRUE(offer) << name;
    EXPECT_EQ(offer->fingerprint, fingerprint(0xAB));
    EXPECT_EQ(Bytes(offer->secret.view().begin(), offer->secret.view().end()), Bytes(32, 0x5E));
    EXPECT_EQ(offer->name, name);
  }
}

TEST(PairingInput, MalformedOfferTextsAreRefused) {
  const std::string good = offer_text(fingerprint(0xAB), Secret32(Bytes(32, 0x5E)), "Desk");
  const std::string body = good.substr(12);
  Bytes other_format(66, 0);
  other_format[0] = 0x02;
  for (const std::string& text : {
           std::string(""),
           "lintra-pair:" + body,                             // prefix is case-sensitive
           "LINTRA-PAIR:" + body + "A",                       // a dangling character
           "LINTRA-PAIR:" + body + "AAAA",                    // bytes past the name
           "LINTRA-PAIR:" + body.substr(0, body.size() - 4),  // name cut short
           "LINTRA-PAIR:" + body.substr(0, 80),
           "LINTRA-PAIR:" + body.substr(0, 20) + "+" + body.substr(21),  // standard alphabet
           std::string("LINTRA-PAIR:AgAAAA"),                            // another format byte
       })
    EXPECT_FALSE(parse_offer_text(text)) << text;
}

TEST(PairingInput, Fingerprints) {
  const std::string upper = full_text(fingerprint(0x9C));
  EXPECT_EQ(parse_fingerprint(upper), fingerprint(0x9C));
  std::string lower = upper;
  for (char& c : lower)
    c = static_cast<char>(std::tolower(c));
  EXPECT_EQ(parse_fingerprint(lower), fingerprint(0x9C));
  EXPECT_FALSE(parse_fingerprint(upper.substr(1)));
  EXPECT_FALSE(parse_fingerprint(upper + "0"));
  EXPECT_FALSE(parse_fingerprint(upper.substr(2) + "G0"));
  EXPECT_FALSE(parse_fingerprint(short_text(fingerprint(0x9C))));
}

}  // namespace
}  // namespace tamrin::padsim
