#include "core/wire/display_name.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace tamrin {
namespace {

struct Cleaning {
  const char* what;
  std::string input;
  std::string expected;
};

TEST(CleanDisplayName, DropsWholeClustersHoldingUnwantedCodePoints) {
  const Cleaning cases[] = {
      {"plain name", "Alice's iPad", "Alice's iPad"},
      {"empty", "", ""},
      {"mixed scripts", "Zo\u00eb \u0396\u03c9\u03ae \u5c0f \u0645\u0631\u062d\u0628\u0627",
       "Zo\u00eb \u0396\u03c9\u03ae \u5c0f \u0645\u0631\u062d\u0628\u0627"},
      {"line feed and tab", "a\nb\tc", "abc"},
      {"CR LF is one control cluster", "a\r\nb", "ab"},
      {"NUL", std::string("a\0b", 3), "ab"},
      {"DEL and C1 control", "a\x7f\u0085b", "ab"},
      {"zero-width space (Cf)", "a\u200bb", "ab"},
      {"bidi override (Cf)", "\u202eevil", "evil"},
      {"line and paragraph separators", "a\u2028b\u2029c", "abc"},
      {"private use", "a\ue000b\U000F0000c", "abc"},
      {"unassigned", "a\u0378b", "ab"},
      {"noncharacter is unassigned", "a\ufffeb", "ab"},
      {"combining mark stays with its base", "e\u0301", "e\u0301"},
      // The joiner is a format character, so the whole family cluster goes, not just the joiner.
      {"emoji ZWJ sequence", "a\U0001F468\u200D\U0001F469\u200D\U0001F467b", "ab"},
      {"joiner after a combined letter", "xe\u0301\u200dy", "xy"},
      {"flag of two regional indicators", "\U0001F1EB\U0001F1EE", "\U0001F1EB\U0001F1EE"},
      {"keycap sequence", "1\ufe0f\u20e3", "1\ufe0f\u20e3"},
      {"combining mark after a control is its own cluster", "a\n\u0301", "a\u0301"},
      {"Hangul syllable from jamo", "\u1100\u1161\u11a8", "\u1100\u1161\u11a8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(clean_display_name(c.input), c.expected);
  }
}

TEST(CleanDisplayName, StopsAtTheLimitWithoutCuttingACluster) {
  const std::string a63(63, 'a');
  const Cleaning cases[] = {
      {"exactly 64 bytes", std::string(64, 'a'), std::string(64, 'a')},
      {"65 bytes", std::string(65, 'a'), std::string(64, 'a')},
      {"two-byte letter at 64", a63 + "\u00e9", a63},
      // Stops at the first cluster that does not fit, even if a later one would.
      {"stops rather than skips", a63 + "\u00e9b", a63},
      {"cluster of three bytes at 63", std::string(62, 'a') + "e\u0301", std::string(62, 'a')},
      {"dropped clusters take no room", std::string(70, '\n') + "abc", "abc"},
      {"long emoji cluster", std::string(60, 'a') + "\U0001F1EB\U0001F1EE", std::string(60, 'a')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(clean_display_name(c.input), c.expected);
  }
  EXPECT_EQ(clean_display_name("abcd", 3), "abc");
  EXPECT_EQ(clean_display_name("\u00e9\u00e9", 3), "\u00e9");
}

TEST(CleanDisplayName, ReplacesIllFormedUtf8) {
  const Cleaning cases[] = {
      {"stray byte",
       "a\xff"
       "b",
       "a\ufffd"
       "b"},
      {"cut sequence at the end", "a\xc3", "a\ufffd"},
      {"cut sequence inside",
       "a\xe2\x82"
       "b",
       "a\ufffd"
       "b"},
      {"encoded surrogate", "\xed\xa0\x80", "\ufffd\ufffd\ufffd"},
      {"overlong slash", "\xc0\xaf", "\ufffd\ufffd"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", "\ufffd\ufffd\ufffd\ufffd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string cleaned = clean_display_name(c.input);
    EXPECT_EQ(cleaned, c.expected);
    EXPECT_TRUE(is_valid_utf8(cleaned));
  }
}

TEST(IsValidLabel, AcceptsOnlyNamesThatCleaningLeavesAlone) {
  const std::pair<std::string, bool> cases[] = {
      {"Vellamo iPad", true},
      {"Zo\u00eb's iPad \u2013 \u5c0f", true},
      {"", true},
      {std::string(64, 'n'), true},
      {std::string(65, 'n'), false},
      {"a\nb", false},
      {"trailing\u200b", false},
      {"a\xff", false},
      {"a\ufffd", true},
      {"\U0001F468\u200D\U0001F469", false},
  };
  for (const auto& [text, valid] : cases) {
    EXPECT_EQ(is_valid_label(text), valid) << text;
  }
}

// Cleaning shares no state between threads; concurrent cleaning must give the same answers.
TEST(CleanDisplayName, GivesTheSameAnswersOnManyThreads) {
  const std::string input = "Zo\u00eb\n \u0396\u03c9\u03ae \U0001F1EB\U0001F1EE \u5c0f\u200b";
  const std::string expected = clean_display_name(input);
  std::vector<std::thread> threads;
  std::vector<int> mismatches(4, 0);
  for (std::size_t t = 0; t < mismatches.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        if (clean_display_name(input) != expected)
          ++mismatches[t];
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace tamrin
