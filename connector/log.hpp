#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/log_level.hpp"

namespace tamrin {

// One log: lines go to standard error and, when a file is set, are appended to it. The file is
// opened and closed for every line so that nothing is buffered and other programs may read,
// move or delete it at any time.
//
// A warning identical to the one just written is left out and counted, so that a failure that
// repeats every tick (a release while the desktop is locked) cannot rotate the useful history
// away; the next line that differs, or the end of the logger, first writes the warning once more
// with the count: "warning X (repeated 41 more times)", X shortened so that the line keeps to the
// 512-character cut.
class Logger {
 public:
  Logger(std::optional<std::filesystem::path> file, std::ostream& error_stream);
  // Writes the count of a run of repeats still open.
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Never fails towards the caller.
  void write(LogLevel level, std::string_view message);

 private:
  // Both outputs; the caller holds the lock.
  void emit(const std::string& line);
  void emit_left_out();
  void append_to_file(const std::string& line);

  std::mutex lock_;
  // Set when a writer failed half-way while holding the lock; the logger stays silent after.
  bool broken_ = false;
  std::optional<std::filesystem::path> file_;
  std::ostream& error_stream_;
  // The last line written, when it was a warning, and how many copies of it were left out since.
  std::optional<std::string> last_warning_;
  std::uint64_t left_out_ = 0;
};

// Control characters (below U+0020 and U+007F to U+009F) removed, cut after 512 kept characters.
std::string clean_log_message(std::string_view message);

// Sets the process-wide logger once; later calls are ignored. Creates the file's folders.
void log_init(std::optional<std::filesystem::path> file);
void log_write(LogLevel level, std::string_view message);
// Start-up failures: a warning line, then exit status 1 at once, with no clean-up.
[[noreturn]] void log_fatal(std::string_view message);
// The exit of log_fatal alone, for a caller that has written its line and shown it: what was
// printed is flushed, then the process ends with status 1 without running destructors.
[[noreturn]] void exit_after_fatal();
// "release (reason) had N failures; retried on the next tick" when anything failed to release.
void log_release_result(std::string_view reason, std::uint64_t failures);

}  // namespace tamrin
