/*
 * Tests the connector logger. Messages are cleaned and cut to 512 characters, and each line is a
 * level word followed by the message, sent both to an error stream and to a file. The file rotates
 * to a .1 copy once it is past one mebibyte. Runs of identical warnings collapse into a count.
 * When the stream throws, the file is kept from being written.
 */
#include "connector/log.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

namespace tamrin {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  // Binary mode keeps the bytes exactly as written, so line-ending translation cannot change the
  // comparison.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets its own folder, named after the test and emptied first, so leftovers from an
    // earlier run or another test cannot change sizes or contents.
    folder_ = fs::temp_directory_path() /
              ("tamrin-log-" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    path_ = folder_ / "connector.log";
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path folder_;
  fs::path path_;
  // The logger's second output, captured so that tests can compare it with the file.
  std::ostringstream error_stream_;
};

TEST(CleanLogMessage, RemovesControlsAndCutsAfterKeptCharacters) {
  struct Case {
    std::string message;
    std::string expected;
  };
  // Two bytes but one character: it is removed as a control, unlike the two-byte é below, which is
  // kept.
  const std::string c1_control = "\xC2\x85";  // U+0085, next line
  const Case cases[] = {
      {"line one\nline two", "line oneline two"},
      {"tab\there\r", "tabhere"},
      {"del\x7F" + c1_control + "ok", "delok"},
      {"caf\xC3\xA9 \xE2\x9C\x93", "caf\xC3\xA9 \xE2\x9C\x93"},
      {std::string(600, 'a'), std::string(512, 'a')},
      // Removed characters do not count towards the cut.
      {std::string(100, '\n') + std::string(520, 'b'), std::string(512, 'b')},
      // Multi-byte characters count once each.
      {[] {
         // 513 two-byte characters, or 1026 bytes, must be cut to 512 characters, which is 1024
         // bytes; a cut by bytes would keep only 256 characters.
         std::string s;
         for (int i = 0; i < 513; ++i)
           s += "\xC3\xA9";
         return s;
       }(),
       [] {
         std::string s;
         for (int i = 0; i < 512; ++i)
           s += "\xC3\xA9";
         return s;
       }()},
      {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
  };
  for (const auto& c : cases) {
    // Only the first 40 bytes go into the failure note, as some of these inputs run to hundreds of
    // characters.
    EXPECT_EQ(clean_log_message(c.message), c.expected) << c.message.substr(0, 40);
  }
}

TEST_F(LogFileTest, WritesLevelWordsToBothOutputsAndSkipsDebug) {
  // Debug lines appear in neither output; info and warning lines are written in the order given.
  Logger logger(path_, error_stream_);
  logger.write(LogLevel::Info, "advertised Desk PC");
  logger.write(LogLevel::Debug, "hidden");
  logger.write(LogLevel::Warning, "tray: 0x80070057");
  const std::string expected = "info advertised Desk PC\nwarning tray: 0x80070057\n";
  EXPECT_EQ(error_stream_.str(), expected);
  EXPECT_EQ(read_file(path_), expected);
}

TEST_F(LogFileTest, RotatesOnlyPastOneMebibyte) {
  struct Case {
    std::uintmax_t size;
    bool rotated;
  };
  // 1'048'576 bytes is exactly one mebibyte and is still appended to; one byte more moves the file
  // to .1, replacing the old copy, and starts a fresh file.
  for (const Case c : {Case{1'048'576, false}, Case{1'048'577, true}}) {
    fs::remove(path_);
    fs::remove(folder_ / "connector.log.1");
    { std::ofstream(folder_ / "connector.log.1") << "oldest"; }
    { std::ofstream(path_, std::ios::binary) << std::string(c.size, 'x'); }
    Logger logger(path_, error_stream_);
    logger.write(LogLevel::Info, "next");
    if (c.rotated) {
      EXPECT_EQ(fs::file_size(folder_ / "connector.log.1"), c.size);
      EXPECT_EQ(read_file(path_), "info next\n");
    } else {
      EXPECT_EQ(read_file(folder_ / "connector.log.1"), "oldest");
      // Without rotation, the file grows by the 10 bytes of the new line: 1'048'576 + 10.
      EXPECT_EQ(fs::file_size(path_), c.size + std::string("info next\n").size());
    }
  }
}

// A warning repeated line after line is written once, then once more with the count when a
// different line comes or the logger ends; both outputs alike.
TEST_F(LogFileTest, CollapsesRepeatedWarnings) {
  struct Line {
    LogLevel level;
    std::string message;
  };
  struct Case {
    const char* name;
    std::vector<Line> lines;
    std::string expected;
  };
  constexpr auto W = LogLevel::Warning;
  constexpr auto I = LogLevel::Info;
  constexpr auto D = LogLevel::Debug;
  const std::string failing = "release (desktop away) had 1 failures; retried on the next tick";
  // A warning already at the 512-character cut; é is two bytes but one character.
  const std::string long_warning(600, 'a');
  const auto accents = [](std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
      text += "\xC3\xA9";
    return text;
  };
  // once is 23 characters, so a long repeat keeps 512 - 23 = 489 message characters and the line
  // still totals 512; twice is 24 characters, leaving 488.
  const std::string once = " (repeated 1 more time)";
  const std::string twice = " (repeated 2 more times)";
  const Case cases[] = {
      {"ended by an info line",
       {{W, failing}, {W, failing}, {W, failing}, {I, "desktop back: links open again"}},
       "warning " + failing + "\nwarning " + failing +
           " (repeated 2 more times)\ninfo desktop back: links open again\n"},
      {"ended by another warning",
       {{W, "a"}, {W, "a"}, {W, "b"}},
       "warning a\nwarning a (repeated 1 more time)\nwarning b\n"},
      {"ended by the end of the logger",
       {{W, "a"}, {W, "a"}, {W, "a"}},
       "warning a\nwarning a (repeated 2 more times)\n"},
      {"not one after the other", {{W, "a"}, {I, "b"}, {W, "a"}}, "warning a\ninfo b\nwarning a\n"},
      {"info lines are all kept", {{I, "a"}, {I, "a"}}, "info a\ninfo a\n"},
      // Debug lines are never written, so they do not end a run.
      {"debug lines in between",
       {{W, "a"}, {D, "x"}, {W, "a"}},
       "warning a\nwarning a (repeated 1 more time)\n"},
      // Identical as written: what cleaning removes does not make a line different.
      {"identical after cleaning",
       {{W, "a\n"}, {W, "a"}},
       "warning a\nwarning a (repeated 1 more time)\n"},
      {"a single warning", {{W, "a"}}, "warning a\n"},
      // The count stays within the cut: the message gives way to it.
      {"a long warning ended by the end of the logger",
       {{W, long_warning}, {W, long_warning}},
       "warning " + std::string(512, 'a') + "\nwarning " + std::string(512 - once.size(), 'a') +
           once + "\n"},
      {"a long warning ended by an info line",
       {{W, long_warning}, {W, long_warning}, {W, long_warning}, {I, "b"}},
       "warning " + std::string(512, 'a') + "\nwarning " + std::string(512 - twice.size(), 'a') +
           twice + "\ninfo b\n"},
      {"a long warning cut by characters, not bytes",
       {{W, accents(600)}, {W, accents(600)}},
       "warning " + accents(512) + "\nwarning " + accents(512 - once.size()) + once + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with no file, so the file must hold exactly this case's lines.
    fs::remove(path_);
    std::ostringstream error_stream;
    {
      // The logger lives only inside this block; its end is what writes a pending repeat count, so
      // both outputs are read after the block closes.
      Logger logger(path_, error_stream);
      for (const Line& line : c.lines)
        logger.write(line.level, line.message);
    }
    EXPECT_EQ(error_stream.str(), c.expected);
    EXPECT_EQ(read_file(path_), c.expected);
  }
}

TEST_F(LogFileTest, FileFailuresStillReachStandardError) {
  // The folder is never created, so the file cannot be opened; the line must still reach the error
  // stream.
  Logger logger(folder_ / "missing" / "connector.log", error_stream_);
  logger.write(LogLevel::Info, "still here");
  EXPECT_EQ(error_stream_.str(), "info still here\n");
}

// A stream buffer that fails mid-write, standing for a writer that dies holding the lock.
class ThrowingBuffer : public std::streambuf {
 protected:
  // No put area is ever set, so the first character written reaches overflow and throws.
  int_type overflow(int_type) override { throw std::runtime_error("stream gone"); }
};

TEST_F(LogFileTest, BrokenLockSilencesTheLogger) {
  ThrowingBuffer buffer;
  std::ostream failing(&buffer);
  // With badbit among the stream's exceptions, the ostream rethrows what the buffer threw instead
  // of only setting the flag.
  failing.exceptions(std::ios::badbit);
  Logger logger(path_, failing);
  logger.write(LogLevel::Warning, "first");
  logger.write(LogLevel::Warning, "second");
  // The test expects no file at all, so neither warning reaches the file once the stream has
  // thrown.
  EXPECT_FALSE(fs::exists(path_));
}

}  // namespace
}  // namespace tamrin
