#include "connector/headless/command_line.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

namespace tamrin {
namespace {

std::vector<std::string> args(std::initializer_list<const char*> words) {
  std::vector<std::string> out{"tamrin-connector"};
  for (const char* word : words)
    out.emplace_back(word);
  return out;
}

TEST(UnsignedDecimal, AcceptsOnlyOptionalPlusThenDigitsWithinTheType) {
  constexpr auto u16 = std::numeric_limits<std::uint16_t>::max();
  constexpr auto u64 = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* text;
    std::uint64_t maximum;
    std::optional<std::uint64_t> expected;
  };
  const Case cases[] = {
      {"8080", u16, 8080},
      {"+8080", u16, 8080},
      {"0", u16, 0},
      {"007", u16, 7},
      {"65535", u16, 65535},
      {"65536", u16, std::nullopt},
      {"70000", u16, std::nullopt},
      {"-1", u16, std::nullopt},
      {"+", u16, std::nullopt},
      {"-", u16, std::nullopt},
      {"", u16, std::nullopt},
      {"++1", u16, std::nullopt},
      {"1 ", u16, std::nullopt},
      {" 1", u16, std::nullopt},
      {"12a", u16, std::nullopt},
      {"18446744073709551615", u64, u64},
      {"18446744073709551616", u64, std::nullopt},
      {"99999999999999999999999", u64, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_unsigned_decimal(c.text, c.maximum), c.expected) << '"' << c.text << '"';
  }
}

TEST(HeadlessOptions, DefaultsLimitsAndFirstOccurrence) {
  struct Case {
    std::vector<std::string> arguments;
    HeadlessOptions expected;
  };
  const HeadlessOptions defaults;
  auto with = [&](auto change) {
    HeadlessOptions options = defaults;
    change(options);
    return options;
  };
  const Case cases[] = {
      {args({"--headless"}), defaults},
      {args({"--headless", "--port"}), defaults},
      {args({"--headless", "--port", "1", "--port", "2"}), with([](auto& o) { o.port = 1; })},
      {args({"--headless", "--port", "+8080"}), with([](auto& o) { o.port = 8080; })},
      {args({"--headless", "--port", "70000"}), defaults},
      {args({"--headless", "--port", "-1"}), defaults},
      {args({"--headless", "--seconds", "abc"}), defaults},
      {args({"--headless", "--seconds", "99999"}), with([](auto& o) { o.seconds = 3600; })},
      {args({"--headless", "--seconds", "7200"}), with([](auto& o) { o.seconds = 3600; })},
      {args({"--headless", "--seconds", "0"}), with([](auto& o) { o.seconds = 0; })},
      {args({"--headless", "--seconds", "18446744073709551616"}), defaults},
      // The value is taken whatever it looks like, and the lookups are independent.
      {args({"--headless", "--name", "--port", "5"}), with([](auto& o) {
         o.name = "--port";
         o.port = 5;
       })},
      {args({"--headless", "--uinput", "--screen", "800x600"}), defaults},
      {args({"--headless", "--loopback", "--ink"}), with([](auto& o) {
         o.loopback = true;
         o.ink = true;
       })},
      {args({"--headless", "--LOOPBACK", "--ink=1", "--port=5"}), defaults},
  };
  for (const auto& c : cases) {
    const HeadlessOptions options = read_headless_options(c.arguments);
    std::string joined;
    for (const auto& a : c.arguments)
      joined += a + " ";
    EXPECT_EQ(options, c.expected) << joined;
  }
}

TEST(Flags, WholeArgumentMatchesIncludingTheProgramPath) {
  struct Case {
    std::vector<std::string> arguments;
    bool headless;
  };
  const Case cases[] = {
      {{"tamrin-connector"}, false},     {args({"--Headless"}), false},
      {args({"--headless=1"}), false},   {args({"--head"}), false},
      {args({"x", "--headless"}), true}, {{"--headless"}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(has_flag(c.arguments, "--headless"), c.headless) << c.arguments.back();
  }
}

TEST(UsageText, IsTheExactSingleLine) {
  EXPECT_EQ(kUsageText,
            "usage: tamrin-connector --headless [--loopback] [--uinput | --ink] [--port N] "
            "[--seconds N] [--name NAME] [--screen WIDTHxHEIGHT]\n");
}

}  // namespace
}  // namespace tamrin
