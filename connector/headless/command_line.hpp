#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tamrin {

// Arguments as the process received them, the program path first.
using Arguments = std::span<const std::string>;

inline constexpr std::string_view kUsageText =
    "usage: tamrin-connector --headless [--loopback] [--uinput | --ink] [--port N] "
    "[--seconds N] [--name NAME] [--screen WIDTHxHEIGHT]\n";

inline constexpr std::uint64_t kMaxHeadlessSeconds = 3600;

struct HeadlessOptions {
  std::uint16_t port = 0;
  std::uint64_t seconds = 60;
  std::string name = "Vellamo Test";
  bool loopback = false;
  bool ink = false;

  friend bool operator==(const HeadlessOptions&, const HeadlessOptions&) = default;
};

// True when some argument is exactly the flag: whole argument, case-sensitive, no "=" forms.
bool has_flag(Arguments arguments, std::string_view flag);

// The argument right after the first occurrence of the option word; absent when the word is
// missing or its first occurrence is the last argument. Later occurrences are never looked at.
std::optional<std::string> option_value(Arguments arguments, std::string_view option);

// Unsigned decimal: an optional single "+", then one or more digits and nothing else; a value
// above `maximum` is invalid.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text, std::uint64_t maximum);

// Unknown words and unparsable values fall back to the defaults without a message.
HeadlessOptions read_headless_options(Arguments arguments);

}  // namespace tamrin
