#pragma once

#include <cstdint>

#include "core/frames/front_app_frame.hpp"
#include "core/host/routing_context.hpp"
#include "core/receiver/link_key.hpp"

namespace tamrin {

// The only key presses the iPad may ask for: Z with Command (undo) and with Command and Shift
// (redo), as the iPad's key code and modifier mask.
inline constexpr std::uint16_t kUndoKeyCode = 6;
inline constexpr std::uint8_t kUndoModifiers = 1;
inline constexpr std::uint8_t kRedoModifiers = 3;

// A key command from a link that passed the gates (tracked, may act, input enabled). Keys another
// link still holds are released first ("keys handed over"); when that fails the command is
// refused, so the keys stay with the link that pressed them. Afterwards the link is the key
// holder while anything is held.
void route_keys(RoutingContext& context, const LinkKey& link, const KeyCommand& command,
                std::uint64_t now);

// Releases every held key, modifier and the space bar. The key state empties only when the sink
// let go of everything; otherwise the next tick tries again.
ReleaseResult release_keys(RoutingContext& context);

}  // namespace tamrin
