#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tamrin {

// The error of every binary decoder and encoder. Kept allocation-free so that the pen path can
// return it cheaply; InvalidField names are static texts chosen by each codec.
struct WireError {
  enum class Kind : std::uint8_t {
    Truncated,
    BadMagic,
    UnsupportedVersion,
    UnknownType,
    ReservedBitsSet,
    PayloadTooLarge,
    WrongLength,
    TrailingBytes,
    InvalidField,
  };

  Kind kind = Kind::Truncated;
  // UnsupportedVersion: version; UnknownType: type; PayloadTooLarge: size; WrongLength: expected;
  // TrailingBytes: count.
  std::uint64_t first = 0;
  // PayloadTooLarge: limit; WrongLength: actual.
  std::uint64_t second = 0;
  std::string_view field;

  static WireError truncated() { return make(Kind::Truncated); }
  static WireError bad_magic() { return make(Kind::BadMagic); }
  static WireError unsupported_version(std::uint8_t version) {
    return make(Kind::UnsupportedVersion, version);
  }
  static WireError unknown_type(std::uint8_t type) { return make(Kind::UnknownType, type); }
  static WireError reserved_bits_set() { return make(Kind::ReservedBitsSet); }
  static WireError payload_too_large(std::uint64_t size, std::uint64_t limit) {
    return make(Kind::PayloadTooLarge, size, limit);
  }
  static WireError wrong_length(std::uint64_t expected, std::uint64_t actual) {
    return make(Kind::WrongLength, expected, actual);
  }
  static WireError trailing_bytes(std::uint64_t count) { return make(Kind::TrailingBytes, count); }
  static WireError invalid_field(std::string_view name) {
    return make(Kind::InvalidField, 0, 0, name);
  }

  static WireError make(Kind kind, std::uint64_t first = 0, std::uint64_t second = 0,
                        std::string_view field = {}) {
    WireError error;
    error.kind = kind;
    error.first = first;
    error.second = second;
    error.field = field;
    return error;
  }

  friend bool operator==(const WireError&, const WireError&) = default;
};

// "payload 300 bytes over the limit 256", as logs and error reports show it.
std::string display_text(const WireError& error);
// "PayloadTooLarge { size: 300, limit: 256 }", "UnknownType(14)", "Truncated".
std::string debug_text(const WireError& error);

}  // namespace tamrin
