#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/bytes.hpp"

namespace tamrin::der {

struct Element {
  std::uint8_t tag = 0;
  ByteView content;
};

// Reads consecutive DER elements from borrowed bytes. Accepts only what a peer certificate needs:
// low tag numbers, and lengths in one byte below 128 or in the minimal 0x81 / 0x82 forms (so at
// most 65535 content bytes). A failed read means the input is malformed.
class Reader {
 public:
  explicit Reader(ByteView bytes) : bytes_(bytes) {}

  bool at_end() const { return position_ == bytes_.size(); }
  // The next element's tag without reading it; nullopt at the end.
  std::optional<std::uint8_t> peek_tag() const;
  // The next element, which must fit in what is left; nullopt when it is malformed.
  std::optional<Element> read();

 private:
  ByteView bytes_;
  std::size_t position_ = 0;
};

}  // namespace tamrin::der
