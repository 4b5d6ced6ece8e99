#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace tamrin {

// One (key, value) pair of a request; requests carry only strings and integers.
struct PlistEntry {
  std::string key;
  std::variant<std::string, std::int64_t> value;
};

// The XML declaration, Apple's DOCTYPE line, the plist and dict start tags: 171 bytes.
extern const std::string_view kPlistPrologue;

// "&" first, then "<" and ">", so no entity is escaped twice; quotes stay as they are.
std::string escape_plist_text(std::string_view text);

// A dictionary of `entries`, written in the order given, one tab-indented line per element.
std::string write_plist(std::span<const PlistEntry> entries);

}  // namespace tamrin
