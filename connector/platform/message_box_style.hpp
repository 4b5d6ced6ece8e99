#pragma once

#include <cstdint>

namespace tamrin {

// The kinds of message box the tray shows.
enum class TrayBox : std::uint8_t {
  // An information box with OK.
  Info,
  // A yes/no question whose default button is No.
  Question,
  // A start-up failure, just before the program ends.
  StartFailure,
};

// The MessageBoxW style bits (MB_*) for `box`. `in_front`: the box must come to the front and
// stay above the user's windows (MB_SETFOREGROUND alone may only flash the taskbar when another
// program has the focus). A start-up failure always comes in front: at sign-in nothing the user
// did opened it.
std::uint32_t message_box_style(TrayBox box, bool in_front);

}  // namespace tamrin
