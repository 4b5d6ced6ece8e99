#include "posix/xdg_paths.hpp"

#include <cstdlib>

namespace tamrin {
namespace {

std::optional<std::filesystem::path> xdg_home(const char* variable, const char* fallback) {
  // Relative values are invalid by the rules and ignored.
  if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/')
    return std::filesystem::path(value);
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
    return std::filesystem::path(home) / fallback;
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> xdg_data_home() {
  return xdg_home("XDG_DATA_HOME", ".local/share");
}

std::optional<std::filesystem::path> xdg_state_home() {
  return xdg_home("XDG_STATE_HOME", ".local/state");
}

}  // namespace tamrin
