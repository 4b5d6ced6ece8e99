#include <gtest/gtest.h>

#include "connector/entry_ink.hpp"
#include "connector/platform/entry_platform.hpp"

namespace tamrin {
namespace {

// Linux has no Windows display: --ink must end with "no display" and never reach a pen.
TEST(NoDisplayTest, InkStopsForLackOfADisplay) {
  auto platform = system_ink_platform();
  ASSERT_NE(platform, nullptr);
  EXPECT_EQ(platform->primary_screen_size(), (ScreenSize{0, 0}));

  auto started = start_ink(*platform);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().text, "no display");
}

TEST(NoDisplayTest, MakesNoPen) {
  auto platform = system_ink_platform();
  EXPECT_FALSE(platform->create_pen_sink({1920, 1080}).ok());
}

}  // namespace
}  // namespace tamrin
