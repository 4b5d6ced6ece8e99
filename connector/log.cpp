#include "connector/log.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <system_error>

#include "connector/platform/log_file.hpp"

namespace tamrin {
namespace {

constexpr std::size_t kMaxKeptCharacters = 512;
constexpr std::uintmax_t kRotateAboveBytes = 1'048'576;
constexpr LogLevel kMinimumLevel = LogLevel::Info;

std::string_view prefix_of(LogLevel level) {
  switch (level) {
    case LogLevel::Debug:
      return "debug ";
    case LogLevel::Info:
      return "info ";
    case LogLevel::Warning:
      return "warning ";
  }
  return "warning ";
}

// Length of the UTF-8 sequence starting at text[i] and its code point; an invalid sequence is
// one byte standing for U+FFFD so that a broken message is still logged.
std::size_t next_code_point(std::string_view text, std::size_t i, char32_t& code_point) {
  const auto byte = static_cast<unsigned char>(text[i]);
  std::size_t length = 0;
  char32_t value = 0;
  if (byte < 0x80) {
    code_point = byte;
    return 1;
  } else if ((byte & 0xE0) == 0xC0) {
    length = 2;
    value = byte & 0x1F;
  } else if ((byte & 0xF0) == 0xE0) {
    length = 3;
    value = byte & 0x0F;
  } else if ((byte & 0xF8) == 0xF0) {
    length = 4;
    value = byte & 0x07;
  } else {
    code_point = 0xFFFD;
    return 1;
  }
  if (i + length > text.size()) {
    code_point = 0xFFFD;
    return 1;
  }
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) {
      code_point = 0xFFFD;
      return 1;
    }
    value = (value << 6) | (next & 0x3F);
  }
  code_point = value;
  return length;
}

std::optional<Logger>& logger_storage() {
  static std::optional<Logger> logger;
  return logger;
}

// The first `count` characters of `text`, counted as the cut in clean_log_message counts them.
std::string_view first_characters(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  for (; end < text.size() && count > 0; --count) {
    char32_t ignored = 0;
    end += next_code_point(text, end, ignored);
  }
  return text.substr(0, end);
}

// Published once set, so that threads started later read it without the set-up race.
std::atomic<Logger*> process_logger{nullptr};
std::once_flag process_logger_once;

}  // namespace

std::string clean_log_message(std::string_view message) {
  std::string cleaned;
  cleaned.reserve(std::min(message.size(), kMaxKeptCharacters * 4));
  std::size_t kept = 0;
  std::size_t i = 0;
  while (i < message.size() && kept < kMaxKeptCharacters) {
    char32_t code_point = 0;
    const std::size_t length = next_code_point(message, i, code_point);
    const bool control = code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F);
    if (!control) {
      if (code_point == 0xFFFD && length == 1) {
        cleaned += "\xEF\xBF\xBD";
      } else {
        cleaned.append(message.substr(i, length));
      }
      ++kept;
    }
    i += length;
  }
  return cleaned;
}

Logger::Logger(std::optional<std::filesystem::path> file, std::ostream& error_stream)
    : file_(std::move(file)), error_stream_(error_stream) {}

Logger::~Logger() {
  std::lock_guard guard(lock_);
  if (broken_)
    return;
  try {
    emit_left_out();
  } catch (...) {
    // Nothing is left to tell.
  }
}

void Logger::write(LogLevel level, std::string_view message) {
  std::lock_guard guard(lock_);
  if (broken_)
    return;
  if (level < kMinimumLevel)
    return;
  try {
    std::string cleaned = clean_log_message(message);
    if (level == LogLevel::Warning && last_warning_ == cleaned) {
      ++left_out_;
      return;
    }
    emit_left_out();
    emit(std::string(prefix_of(level)) + cleaned + '\n');
    if (level == LogLevel::Warning)
      last_warning_ = std::move(cleaned);
    else
      last_warning_.reset();
  } catch (...) {
    // A writer that failed half-way may have left a torn line behind: go quiet for good.
    broken_ = true;
  }
}

void Logger::emit(const std::string& line) {
  error_stream_ << line << std::flush;
  if (file_)
    append_to_file(line);
}

void Logger::emit_left_out() {
  if (left_out_ == 0 || !last_warning_)
    return;
  const std::string count =
      fmt::format(" (repeated {} more {})", left_out_, left_out_ == 1 ? "time" : "times");
  // The line keeps to the cut like any other; the message gives way, so the count stays.
  emit(fmt::format("{}{}{}\n", prefix_of(LogLevel::Warning),
                   first_characters(*last_warning_, kMaxKeptCharacters - count.size()), count));
  left_out_ = 0;
}

void Logger::append_to_file(const std::string& line) {
  std::error_code error;
  const auto size = std::filesystem::file_size(*file_, error);
  if (!error && size > kRotateAboveBytes) {
    auto older = *file_;
    older.replace_extension("log.1");
    std::filesystem::rename(*file_, older, error);
  }
  // Failures are silent: the line already went to standard error.
  (void)append_to_log_file(*file_, line);
}

void log_init(std::optional<std::filesystem::path> file) {
  std::call_once(process_logger_once, [&] {
    if (file && file->has_parent_path()) {
      std::error_code ignored;
      std::filesystem::create_directories(file->parent_path(), ignored);
    }
    auto& logger = logger_storage().emplace(std::move(file), std::cerr);
    process_logger.store(&logger, std::memory_order_release);
  });
}

void log_write(LogLevel level, std::string_view message) {
  Logger* logger = process_logger.load(std::memory_order_acquire);
  if (logger == nullptr) {
    std::cerr << message << '\n';
    return;
  }
  logger->write(level, message);
}

void log_fatal(std::string_view message) {
  log_write(LogLevel::Warning, message);
  exit_after_fatal();
}

void exit_after_fatal() {
  // Other threads may already run; destructors of shared state must not race them, so nothing
  // is cleaned up. What was printed is flushed first.
  std::cout.flush();
  std::fflush(nullptr);
  std::_Exit(1);
}

void log_release_result(std::string_view reason, std::uint64_t failures) {
  if (failures == 0)
    return;
  log_write(LogLevel::Warning, fmt::format("release ({}) had {} failures; retried on the next tick",
                                           reason, failures));
}

}  // namespace tamrin
