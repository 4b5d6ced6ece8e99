#include "connector/platform/log_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tamrin {

bool append_to_log_file(const std::filesystem::path& path, std::string_view text) {
  // POSIX files carry no share modes: readers and renames never block an append.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0)
    return false;
  bool ok = true;
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0) {
      ok = false;
      break;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  ::close(fd);
  return ok;
}

}  // namespace tamrin
