#pragma once

#include <algorithm>
#include <cctype>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/bytes.hpp"
#include "core/pairing/base64url.hpp"

namespace tamrin::test {

// One value the audits look for, named for the failure message.
struct Secret {
  std::string name;
  Bytes bytes;
};

// Every P-256 PKCS#8 document starts with these bytes, up to the private key itself.
inline const Bytes kP256Pkcs8Prefix = {0x30, 0x81, 0x87, 0x02, 0x01, 0x00, 0x30, 0x13, 0x06,
                                       0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01, 0x06,
                                       0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07,
                                       0x04, 0x6d, 0x30, 0x6b, 0x02, 0x01, 0x01, 0x04, 0x20};

inline std::string hex_text(ByteView bytes, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Every text form a byte string might be printed in: hex in both cases, Base64 with and without
// padding, and URL-safe Base64.
inline std::vector<std::string> secret_text_forms(ByteView bytes) {
  const std::string url = base64url_encode(bytes);
  std::string standard = url;
  std::replace(standard.begin(), standard.end(), '-', '+');
  std::replace(standard.begin(), standard.end(), '_', '/');
  std::string padded = standard;
  while (padded.size() % 4 != 0)
    padded += '=';
  return {hex_text(bytes, false), hex_text(bytes, true), url, standard, padded};
}

// The runs in `log` that look like a 32-byte value or more and are not one of the public
// `fingerprints` (upper-case hex): 64 hex digits or more, or 43 Base64 characters or more that are
// not all hex digits.
inline std::vector<std::string> long_value_runs(const std::string& log,
                                                const std::set<std::string>& fingerprints) {
  std::vector<std::string> found;
  const std::regex hex_run("[0-9A-Fa-f]{64,}");
  for (std::sregex_iterator it(log.begin(), log.end(), hex_run), end; it != end; ++it) {
    std::string run = it->str();
    std::transform(run.begin(), run.end(), run.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (!fingerprints.contains(run))
      found.push_back(it->str());
  }
  const std::regex base64_run("[A-Za-z0-9+/_-]{43,}");
  const std::regex all_hex("[0-9A-Fa-f]+");
  for (std::sregex_iterator it(log.begin(), log.end(), base64_run), end; it != end; ++it)
    if (!std::regex_match(it->str(), all_hex))
      found.push_back(it->str());
  return found;
}

}  // namespace tamrin::test
