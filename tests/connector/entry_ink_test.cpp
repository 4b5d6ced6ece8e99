#include "connector/entry_ink.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "tests/support/fake_ink_platform.hpp"

namespace tamrin {
namespace {

TEST(EntryInkTest, ScreenAndPenDecideWhetherTheRunGoesOn) {
  struct Case {
    ScreenSize screen;
    std::optional<std::uint32_t> pen_error;
    // The standard error line, or nothing when the run goes on.
    std::optional<std::string> failure;
    bool pen_created;
  };
  const Case cases[] = {
      {{2560, 1440}, std::nullopt, std::nullopt, true},
      {{1, 1}, std::nullopt, std::nullopt, true},
      {{0, 0}, std::nullopt, "no display", false},
      {{0, 1080}, std::nullopt, "no display", false},
      {{1920, 0}, std::nullopt, "no display", false},
      {{-1920, 1080}, std::nullopt, "no display", false},
      {{1920, -1}, std::nullopt, "no display", false},
      {{1920, 1080}, 87, "Windows Ink pen unavailable: pen device 0x80070057", true},
      {{1920, 1080}, 5, "Windows Ink pen unavailable: pen device 0x80070005", true},
      {{1920, 1080}, 0, "Windows Ink pen unavailable: pen device 0x00000000", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.screen.width << "x" << c.screen.height);
    FakeInkPlatform platform(c.screen, c.pen_error);
    auto started = start_ink(platform);
    EXPECT_TRUE(platform.screen_read_dpi_aware);
    EXPECT_EQ(platform.pen_screen.has_value(), c.pen_created);
    if (c.failure) {
      ASSERT_FALSE(started.ok());
      EXPECT_EQ(started.error().text, *c.failure);
    } else {
      ASSERT_TRUE(started.ok());
      EXPECT_EQ(started->screen, c.screen);
      EXPECT_EQ(platform.pen_screen, c.screen);
      EXPECT_NE(started->sink, nullptr);
    }
  }
}

// For tests only: where the system has no synthetic pen at all, a named file makes the run go on
// with the recording pen; a system with the pen, or another pen error, is not affected.
TEST(EntryInkTest, RecordingPenStandsInOnlyForAMissingPenWhenAFileIsNamed) {
  struct Case {
    std::optional<std::uint32_t> pen_error;
    bool file_named;
    bool goes_on;
    bool recording;
  };
  const Case cases[] = {
      {std::nullopt, true, true, false},
      {127, true, true, true},
      {127, false, false, false},
      {5, true, false, false},
  };
  const std::filesystem::path record =
      std::filesystem::temp_directory_path() / "tamrin-entry-ink-record";
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pen_error.value_or(0) << " file=" << c.file_named);
    std::filesystem::remove(record);
    FakeInkPlatform platform({1920, 1080}, c.pen_error);
    auto started = start_ink(platform, c.file_named ? std::optional(record) : std::nullopt);
    EXPECT_EQ(started.ok(), c.goes_on);
    EXPECT_EQ(platform.penless_screen.has_value(), c.recording);
    if (!c.recording)
      continue;
    ASSERT_TRUE(started.ok());
    EXPECT_EQ(started->sink->screen_size(), (ScreenSize{1920, 1080}));
    started->sink->begin_pen_sample();
    EXPECT_TRUE(started->sink->pen({.x = 10, .y = 20, .step = PenStep::Down}).ok());
    std::ifstream in(record);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_NE(text.find(" pen Down 10.000 20.000\n"), std::string::npos) << text;
  }
  std::filesystem::remove(record);
}

TEST(EntryInkTest, Win32ErrorsBecomeHresults) {
  struct Case {
    std::uint32_t error;
    std::uint32_t hresult;
  };
  const Case cases[] = {
      {0, 0},
      {5, 0x80070005},
      {87, 0x80070057},
      {1450, 0x800705AA},
      // Only the low 16 bits of a Win32 code fit the HRESULT.
      {0x00012345, 0x80072345},
      // Already an HRESULT (negative as a signed value): unchanged.
      {0x80004005, 0x80004005},
  };
  for (const Case& c : cases)
    EXPECT_EQ(hresult_from_win32(c.error), c.hresult) << c.error;
}

TEST(EntryInkTest, ScreenLine) {
  EXPECT_EQ(screen_line({2560, 1440}), "screen=2560x1440");
  EXPECT_EQ(screen_line({800, 600}), "screen=800x600");
}

}  // namespace
}  // namespace tamrin
