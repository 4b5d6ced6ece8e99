#pragma once

#include <cstdint>
#include <optional>

#include "connector/platform/tray_ui.hpp"

namespace tamrin {

// Window messages the tray window answers (WM_* and the tray's own WM_APP messages).
inline constexpr std::uint32_t kTrayWindowDestroy = 0x0002;
inline constexpr std::uint32_t kTrayWindowClose = 0x0010;
inline constexpr std::uint32_t kTrayDisplayChange = 0x007E;
inline constexpr std::uint32_t kTrayCommandMessage = 0x0111;
inline constexpr std::uint32_t kTrayTimer = 0x0113;
inline constexpr std::uint32_t kTrayPowerBroadcast = 0x0218;
inline constexpr std::uint32_t kTrayIconCallback = 0x8001;  // WM_APP + 1
inline constexpr std::uint32_t kTrayWakeMessage = 0x8002;   // WM_APP + 2
// The timer that adds the icon again while the notification area refuses it.
inline constexpr std::uint64_t kTrayIconRetryTimer = 1;
// How often: at sign-in the taskbar may take a while to come up.
inline constexpr std::uint32_t kTrayIconRetryMilliseconds = 2000;

// What the tray window does with one message.
struct TrayWindowAction {
  enum class Kind : std::uint8_t {
    // Hand the message to DefWindowProcW and return its result.
    Default,
    // Return `result` and do nothing else.
    Nothing,
    // Open the menu at the mouse position, then return `result`.
    OpenMenu,
    // Hand `command` to the driver, then return `result`.
    Command,
    // End the message loop (PostQuitMessage), then return `result`.
    Quit,
    // Add the icon (again), then return `result`: the taskbar was created anew (Explorer
    // restarted) and has forgotten it, or an earlier add failed and its retry timer fired.
    AddIcon,
  };

  Kind kind = Kind::Default;
  TrayCommand command = TrayCommand::Wake;
  // After a command, end the message loop too (the menu's Quit).
  bool quit_after = false;
  std::int64_t result = 0;

  friend bool operator==(const TrayWindowAction&, const TrayWindowAction&) = default;
};

// The tray window's answer to a message. The icon opens the menu on a left or right button
// release; a power broadcast always answers TRUE; WM_CLOSE quits as the menu's Quit does.
// `taskbar_created` is the message the shell broadcasts when the taskbar is created
// ("TaskbarCreated", registered at run time; 0 for none).
TrayWindowAction tray_window_action(std::uint32_t message, std::uint64_t wparam,
                                    std::int64_t lparam, std::uint32_t taskbar_created);

}  // namespace tamrin
