#include "core/crypto/der_reader.hpp"

namespace tamrin::der {

std::optional<std::uint8_t> Reader::peek_tag() const {
  if (at_end())
    return std::nullopt;
  return bytes_[position_];
}

std::optional<Element> Reader::read() {
  ByteView rest = bytes_.subspan(position_);
  if (rest.size() < 2)
    return std::nullopt;
  std::uint8_t tag = rest[0];
  // Tag numbers of 31 and above continue in further bytes; no certificate element needs them.
  if ((tag & 0x1F) == 0x1F)
    return std::nullopt;

  std::size_t header = 2;
  std::size_t length = rest[1];
  if (length == 0x81) {
    if (rest.size() < 3 || rest[2] < 0x80)
      return std::nullopt;
    header = 3;
    length = rest[2];
  } else if (length == 0x82) {
    if (rest.size() < 4 || rest[2] == 0)
      return std::nullopt;
    header = 4;
    length = (std::size_t{rest[2]} << 8) | rest[3];
  } else if (length >= 0x80) {
    // Indefinite lengths and lengths over two bytes.
    return std::nullopt;
  }
  if (rest.size() - header < length)
    return std::nullopt;

  position_ += header + length;
  return Element{tag, rest.subspan(header, length)};
}

}  // namespace tamrin::der
