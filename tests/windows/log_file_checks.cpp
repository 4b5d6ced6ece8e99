// The log file's appends as other programs meet them: a program that holds the log open to read
// it, and may delete or move it (a log viewer, a collector), neither blocks a line nor loses one.
#include <windows.h>

#include <filesystem>
#include <string>

#include "connector/platform/log_file.hpp"
#include "tests/windows/checks.hpp"

namespace tamrin::wincheck {

void log_file_checks() {
  group("log file");
  const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("tamrin-log-check-" + std::to_string(GetCurrentProcessId()));
  const HANDLE reader = CreateFileW(path.c_str(), GENERIC_READ | DELETE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  WIN_CHECK(reader != INVALID_HANDLE_VALUE);
  if (reader == INVALID_HANDLE_VALUE)
    return;
  WIN_CHECK(append_to_log_file(path, "info one\n"));
  WIN_CHECK(append_to_log_file(path, "info two\n"));
  char text[64] = {};
  DWORD read = 0;
  WIN_CHECK(ReadFile(reader, text, sizeof text - 1, &read, nullptr) != FALSE);
  WIN_CHECK_EQ(std::string(text, read), std::string("info one\ninfo two\n"));
  // The reader deletes the log while it still holds it; the next line starts a new one once the
  // reader lets go.
  FILE_DISPOSITION_INFO remove{TRUE};
  WIN_CHECK(SetFileInformationByHandle(reader, FileDispositionInfo, &remove, sizeof remove) !=
            FALSE);
  CloseHandle(reader);
  WIN_CHECK(append_to_log_file(path, "info three\n"));
  std::error_code error;
  WIN_CHECK_EQ(std::filesystem::file_size(path, error), std::uintmax_t{11});
  std::filesystem::remove(path, error);
}

}  // namespace tamrin::wincheck
