#pragma once

#include <cstdint>
#include <string>

namespace tamrin {

// Whether the user's desktop is here to receive input. The away values are the ones an away
// notice (B frame) carries.
enum class AwayState : std::uint8_t { Present = 0, Locked = 1, Asleep = 2, SwitchedAway = 3 };

// "Present", "Locked", "Asleep", "SwitchedAway".
std::string debug_text(AwayState state);

}  // namespace tamrin
