/*
 * Renders a WireError in two ways: display_text gives lower-case words for logs and reports, and
 * debug_text names the kind with its fields. Both switch on the kind and read only the fields that
 * its factory fills. A kind outside the enum falls back to the text for Truncated.
 */
#include "core/wire/wire_error.hpp"

#include <fmt/format.h>

namespace tamrin {

std::string display_text(const WireError& error) {
  using Kind = WireError::Kind;
  switch (error.kind) {
    case Kind::Truncated:
      return "truncated";
    case Kind::BadMagic:
      return "bad magic";
    case Kind::UnsupportedVersion:
      return fmt::format("unsupported version {}", error.first);
    case Kind::UnknownType:
      // The type is shown as two hex digits here but in decimal in debug_text, so unknown_type(14)
      // reads "unknown type 0x0e" here and "UnknownType(14)" there.
      return fmt::format("unknown type 0x{:02x}", error.first);
    case Kind::ReservedBitsSet:
      return "reserved bits set";
    case Kind::PayloadTooLarge:
      return fmt::format("payload {} bytes over the limit {}", error.first, error.second);
    case Kind::WrongLength:
      // Prints actual (second) before expected (first), which is the reverse of the factory's
      // argument order, so wrong_length(16, 12) reads "length 12, expected 16".
      return fmt::format("length {}, expected {}", error.second, error.first);
    case Kind::TrailingBytes:
      return fmt::format("{} trailing bytes", error.first);
    case Kind::InvalidField:
      return fmt::format("invalid {}", error.field);
  }
  return "truncated";
}

std::string debug_text(const WireError& error) {
  using Kind = WireError::Kind;
  switch (error.kind) {
    case Kind::Truncated:
      return "Truncated";
    case Kind::BadMagic:
      return "BadMagic";
    case Kind::UnsupportedVersion:
      return fmt::format("UnsupportedVersion({})", error.first);
    case Kind::UnknownType:
      return fmt::format("UnknownType({})", error.first);
    case Kind::ReservedBitsSet:
      return "ReservedBitsSet";
    case Kind::PayloadTooLarge:
      return fmt::format("PayloadTooLarge {{ size: {}, limit: {} }}", error.first, error.second);
    case Kind::WrongLength:
      return fmt::format("WrongLength {{ expected: {}, actual: {} }}", error.first, error.second);
    case Kind::TrailingBytes:
      return fmt::format("TrailingBytes({})", error.first);
    case Kind::InvalidField:
      // The field name is a string_view held by the error, so the text it points to must still
      // exist when this runs.
      return fmt::format("InvalidField(\"{}\")", error.field);
  }
  return "Truncated";
}

}  // namespace tamrin
