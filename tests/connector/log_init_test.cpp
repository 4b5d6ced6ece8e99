/*
 * Exercises the one-time setup of the process-wide logger: it creates missing folders for its
 * file, keeps the first path when called again, and writes through the free logging functions.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "connector/log.hpp"

namespace tamrin {
namespace {

namespace fs = std::filesystem;

// The process-wide logger can be set once per process, so this program holds one scenario.
TEST(LogInit, CreatesTheMissingFolderAndIgnoresASecondInit) {
  const fs::path root = fs::temp_directory_path() / "tamrin-log-init";
  // Starting with no folder at all is what shows that log_init creates it.
  fs::remove_all(root);
  const fs::path path = root / "Vellamo" / "connector.log";

  log_init(path);
  log_init(root / "other.log");
  log_write(LogLevel::Info, "started");
  // A release with zero failures writes nothing; only the one with 3 failures produces the warning
  // line expected below.
  log_release_result("display changed", 0);
  log_release_result("connector stopping", 3);

  std::ifstream in(path);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(text,
            "info started\n"
            "warning release (connector stopping) had 3 failures; retried on the next tick\n");
  EXPECT_FALSE(fs::exists(root / "other.log"));
  fs::remove_all(root);
}

}  // namespace
}  // namespace tamrin
