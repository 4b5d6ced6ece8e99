/*
 * Turns the pairing text a user may enter into typed values: a ten-character code split into a
 * random half and a check half, a prefixed Base64url offer holding a fingerprint, a 32-byte secret
 * and a name, and a fingerprint written in hexadecimal. Each parser returns nullopt rather than a
 * partial result. code_matches compares a parsed code's check half with the one code_check derives
 * from its random half and a fingerprint.
 */
#include "tools/tamrin-padsim/pairing_input.hpp"

#include <cstring>

#include "core/bytes.hpp"
#include "core/pairing/base64url.hpp"
#include "core/pairing/pairing_code.hpp"
#include "core/wire/display_name.hpp"

namespace tamrin::padsim {
namespace {

constexpr std::string_view kOfferPrefix = "LINTRA-PAIR:";
// Bytes before the name: format byte 0, fingerprint 1–32, secret 33–64, name length at 65.
constexpr std::size_t kOfferFixedSize = 66;

std::optional<std::uint32_t> code_digit(char c) {
  if (c >= 'a' && c <= 'z')
    c = static_cast<char>(c - 'a' + 'A');
  // strchr also matches the terminating null, so '\0' is refused below; otherwise it would map to
  // the alphabet's length.
  const char* at = std::strchr(kCodeAlphabet, c);
  if (c == '\0' || at == nullptr)
    return std::nullopt;
  return static_cast<std::uint32_t>(at - kCodeAlphabet);
}

}  // namespace

std::optional<TypedCode> parse_code(std::string_view text) {
  std::string digits;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A dash is dropped only as the sixth of exactly eleven characters, so "7K3QZ-M0P9R" yields
    // ten digits while a dash anywhere else counts as a bad digit.
    if (text[i] == '-' && i == 5 && text.size() == 11)
      continue;
    digits.push_back(text[i]);
  }
  if (digits.size() != 10)
    return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    const auto digit = code_digit(c);
    if (!digit)
      return std::nullopt;
    // Each digit adds five bits, so ten digits fill 50 bits: the upper 25 become code_random and
    // the lower 25, kept by kCodeHalfMask, code_check.
    value = (value << 5) | *digit;
  }
  return TypedCode{static_cast<std::uint32_t>(value >> 25),
                   static_cast<std::uint32_t>(value & kCodeHalfMask)};
}

bool code_matches(const TypedCode& code, const PeerFingerprint& connector) {
  return code_check(code.code_random, connector) == code.code_check;
}

std::optional<ScannedOffer> parse_offer_text(std::string_view text) {
  if (!text.starts_with(kOfferPrefix))
    return std::nullopt;
  std::optional<Bytes> plain = base64url_decode(text.substr(kOfferPrefix.size()));
  if (!plain || plain->size() < kOfferFixedSize || (*plain)[0] != 0x01)
    return std::nullopt;
  const std::size_t name_size = (*plain)[65];
  // The length byte must account for every remaining byte; for a 5-byte name the decoded offer
  // must be exactly 71 bytes.
  if (plain->size() != kOfferFixedSize + name_size) {
    wipe(*plain);
    return std::nullopt;
  }
  ScannedOffer offer;
  std::memcpy(offer.fingerprint.bytes.data(), plain->data() + 1, 32);
  offer.secret = Secret32(Bytes(plain->begin() + 33, plain->begin() + 65));
  offer.name.assign(plain->begin() + kOfferFixedSize, plain->end());
  wipe(*plain);
  // The name is checked after the secret has been copied out and the decoded buffer wiped.
  if (!is_valid_label(offer.name))
    return std::nullopt;
  return offer;
}

std::optional<PeerFingerprint> parse_fingerprint(std::string_view text) {
  if (text.size() != 64)
    return std::nullopt;
  PeerFingerprint fingerprint;
  for (std::size_t i = 0; i < 32; ++i) {
    std::uint8_t byte = 0;
    for (char c : text.substr(2 * i, 2)) {
      std::uint8_t nibble;
      if (c >= '0' && c <= '9')
        nibble = static_cast<std::uint8_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        nibble = static_cast<std::uint8_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        nibble = static_cast<std::uint8_t>(c - 'A' + 10);
      else
        return std::nullopt;
      // Two characters make one byte, high nibble first, so "a0" gives 0xA0.
      byte = static_cast<std::uint8_t>((byte << 4) | nibble);
    }
    fingerprint.bytes[i] = byte;
  }
  return fingerprint;
}

}  // namespace tamrin::padsim
