#include "connector/platform/log_file.hpp"

#include <windows.h>

#include <algorithm>

namespace tamrin {

bool append_to_log_file(const std::filesystem::path& path, std::string_view text) {
  // Append-only access makes every write land at the current end, also when another program
  // appends too; the share flags let readers, and a rename or delete, go on meanwhile.
  const HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  bool ok = true;
  while (!text.empty()) {
    DWORD written = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 20));
    if (!WriteFile(file, text.data(), chunk, &written, nullptr) || written == 0) {
      ok = false;
      break;
    }
    text.remove_prefix(written);
  }
  CloseHandle(file);
  return ok;
}

}  // namespace tamrin
