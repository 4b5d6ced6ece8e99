#pragma once

#include <filesystem>
#include <string_view>

namespace tamrin {

// Appends `text` to the file at `path`, creating it when missing. The file is open only for this
// call, and shared for reading, writing and deleting, so that a program reading the log neither
// blocks this line nor a later rotation. False when the file could not be opened or written.
// Defined by the platform layer.
bool append_to_log_file(const std::filesystem::path& path, std::string_view text);

}  // namespace tamrin
