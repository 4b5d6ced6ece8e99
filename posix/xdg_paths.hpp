#pragma once

#include <filesystem>
#include <optional>

namespace tamrin {

// The per-user folders of the XDG base directory rules: the variable when it holds an absolute
// path, else the fallback under $HOME; nothing when neither is known.
std::optional<std::filesystem::path> xdg_data_home();   // $XDG_DATA_HOME or ~/.local/share
std::optional<std::filesystem::path> xdg_state_home();  // $XDG_STATE_HOME or ~/.local/state

}  // namespace tamrin
