#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "core/bytes.hpp"

namespace tamrin {

struct PlistValue;

// Keys are kept sorted, so a lookup by name is an exact byte comparison.
using PlistDict = std::map<std::string, PlistValue, std::less<>>;
using PlistArray = std::vector<PlistValue>;

// A date's text as it stood in the element; nothing here reads dates.
struct PlistDate {
  std::string text;
  friend bool operator==(const PlistDate&, const PlistDate&) = default;
};

// A data element's bytes, decoded from Base64.
struct PlistData {
  Bytes bytes;
  friend bool operator==(const PlistData&, const PlistData&) = default;
};

struct PlistValue {
  using Value = std::variant<std::string, std::int64_t, double, PlistDate, PlistData, bool,
                             PlistArray, PlistDict>;
  Value value;

  friend bool operator==(const PlistValue&, const PlistValue&) = default;
};

// The entry named `key` of a dictionary, or null.
const PlistValue* find_entry(const PlistDict& dict, std::string_view key);

}  // namespace tamrin
