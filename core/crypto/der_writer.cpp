/*
 * Encodes DER inside out: element writes tag, minimal length and content. The other builders
 * prepare their content first and hand it to element, so nested structures are made by
 * concatenating children that are already encoded.
 */
#include "core/crypto/der_writer.hpp"

#include <algorithm>

#include "core/crypto/der.hpp"

namespace tamrin::der {
namespace {

void append_length(Bytes& out, std::size_t length) {
  if (length < 0x80) {
    out.push_back(static_cast<std::uint8_t>(length));
    return;
  }
  // Example: length 300 (0x012C) fills digits as 2C, 01 with count 2, then writes 82, 01, 2C, that
  // is, reversed into big-endian order.
  std::uint8_t digits[sizeof(std::size_t)];
  std::size_t count = 0;
  for (std::size_t rest = length; rest != 0; rest >>= 8)
    digits[count++] = static_cast<std::uint8_t>(rest & 0xFF);
  out.push_back(static_cast<std::uint8_t>(0x80 | count));
  while (count > 0)
    out.push_back(digits[--count]);
}

}  // namespace

Bytes element(std::uint8_t tag, ByteView content) {
  Bytes out;
  out.reserve(content.size() + 2 + sizeof(std::size_t));
  out.push_back(tag);
  append_length(out, content.size());
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

Bytes constructed(std::uint8_t tag, std::initializer_list<ByteView> children) {
  Bytes content;
  for (ByteView child : children)
    content.insert(content.end(), child.begin(), child.end());
  return element(tag, content);
}

Bytes unsigned_integer(ByteView magnitude) {
  auto first =
      std::find_if(magnitude.begin(), magnitude.end(), [](std::uint8_t byte) { return byte != 0; });
  Bytes content;
  // Magnitude 00 00 80 leaves first at 0x80, top bit set, so the content is 00 80. An empty or
  // all-zero magnitude gives the single byte 00.
  if (first == magnitude.end() || (*first & 0x80) != 0)
    content.push_back(0x00);
  content.insert(content.end(), first, magnitude.end());
  return element(kInteger, content);
}

Bytes bit_string(ByteView bits) {
  Bytes content;
  content.reserve(bits.size() + 1);
  content.push_back(0x00);
  content.insert(content.end(), bits.begin(), bits.end());
  return element(kBitString, content);
}

}  // namespace tamrin::der
