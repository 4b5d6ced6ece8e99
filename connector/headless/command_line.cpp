#include "connector/headless/command_line.hpp"

#include <algorithm>
#include <limits>

namespace tamrin {

bool has_flag(Arguments arguments, std::string_view flag) {
  return std::any_of(arguments.begin(), arguments.end(),
                     [&](const std::string& argument) { return argument == flag; });
}

std::optional<std::string> option_value(Arguments arguments, std::string_view option) {
  const auto found = std::find(arguments.begin(), arguments.end(), option);
  if (found == arguments.end() || std::next(found) == arguments.end())
    return std::nullopt;
  return *std::next(found);
}

std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text, std::uint64_t maximum) {
  if (!text.empty() && text.front() == '+')
    text.remove_prefix(1);
  if (text.empty())
    return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (maximum - digit) / 10)
      return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

HeadlessOptions read_headless_options(Arguments arguments) {
  HeadlessOptions options;
  if (auto port = option_value(arguments, "--port")) {
    options.port = static_cast<std::uint16_t>(
        parse_unsigned_decimal(*port, std::numeric_limits<std::uint16_t>::max()).value_or(0));
  }
  if (auto seconds = option_value(arguments, "--seconds")) {
    const auto parsed = parse_unsigned_decimal(*seconds, std::numeric_limits<std::uint64_t>::max());
    options.seconds = std::min(parsed.value_or(60), kMaxHeadlessSeconds);
  }
  if (auto name = option_value(arguments, "--name"))
    options.name = *name;
  options.loopback = has_flag(arguments, "--loopback");
  options.ink = has_flag(arguments, "--ink");
  return options;
}

}  // namespace tamrin
