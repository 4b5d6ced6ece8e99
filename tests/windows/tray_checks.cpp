#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "connector/platform/message_box_style.hpp"
#include "connector/platform/tray_ui.hpp"
#include "tests/windows/checks.hpp"
#include "win/windows_tray.hpp"

namespace tamrin::wincheck {
namespace {

// The icon resource linked into this program: one group of six 32-bit images.
void icon_resource() {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WIN_CHECK(LoadIconW(instance, MAKEINTRESOURCEW(1)) != nullptr);
  const HRSRC group = FindResourceW(instance, MAKEINTRESOURCEW(1), RT_GROUP_ICON);
  WIN_CHECK(group != nullptr);
  if (group == nullptr)
    return;
  const auto* directory = static_cast<const BYTE*>(LockResource(LoadResource(instance, group)));
  WIN_CHECK(directory != nullptr);
  if (directory == nullptr)
    return;
  const WORD count = static_cast<WORD>(directory[4] | (directory[5] << 8));
  WIN_CHECK_EQ(count, WORD{6});
  std::vector<int> sizes;
  for (WORD i = 0; i < count; ++i) {
    // Each entry is 14 bytes: width, height, colours, reserved, planes, bit count, size, id.
    const BYTE* entry = directory + 6 + 14 * i;
    sizes.push_back(entry[0] == 0 ? 256 : entry[0]);
    WIN_CHECK_EQ(entry[6] | (entry[7] << 8), 32);
  }
  WIN_CHECK(sizes == (std::vector<int>{16, 24, 32, 48, 64, 256}));
}

// A tray window whose handler records the commands it gets; nothing when the window could not be
// made, which is a failed check.
std::unique_ptr<WindowsTray> recording_tray(std::vector<TrayCommand>& commands) {
  auto created = WindowsTray::create("Studio PC");
  WIN_CHECK(created.ok());
  if (!created.ok()) {
    std::printf("tray: %s\n", created.error().text.c_str());
    return nullptr;
  }
  std::unique_ptr<WindowsTray> tray = std::move(created.value());
  tray->install_handler([&commands](TrayCommand command) {
    commands.push_back(command);
    return TrayReply::none();
  });
  return tray;
}

// The window turns messages into commands for the handler, and the menu's Quit ends the loop.
void window_messages() {
  std::vector<TrayCommand> commands;
  std::unique_ptr<WindowsTray> created = recording_tray(commands);
  if (!created)
    return;
  WindowsTray& tray = *created;
  const HWND window = tray.window();
  WIN_CHECK_EQ(SendMessageW(window, WM_POWERBROADCAST, PBT_APMSUSPEND, 0), LRESULT{TRUE});
  WIN_CHECK_EQ(SendMessageW(window, WM_POWERBROADCAST, PBT_APMPOWERSTATUSCHANGE, 0), LRESULT{TRUE});
  WIN_CHECK_EQ(SendMessageW(window, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0), LRESULT{TRUE});
  WIN_CHECK_EQ(SendMessageW(window, WM_DISPLAYCHANGE, 32, MAKELPARAM(1024, 768)), LRESULT{0});
  // A button press on the icon opens nothing; unused menu ids are ignored.
  WIN_CHECK_EQ(SendMessageW(window, WM_APP + 1, 1, WM_LBUTTONDOWN), LRESULT{0});
  WIN_CHECK_EQ(SendMessageW(window, WM_COMMAND, 5, 0), LRESULT{0});
  // The wake-up comes from another thread, then the menu's Quit, both through the loop.
  std::thread([wake = tray.waker()] { wake(); }).join();
  WIN_CHECK(PostMessageW(window, WM_COMMAND, 9, 0) != FALSE);
  tray.run();
  WIN_CHECK(commands == (std::vector<TrayCommand>{TrayCommand::Suspended, TrayCommand::Resumed,
                                                  TrayCommand::DisplayChanged, TrayCommand::Wake,
                                                  TrayCommand::Quit}));
  // Once the tray is gone its waker does nothing.
  const std::function<void()> wake = tray.waker();
  created.reset();
  wake();
  MSG stray{};
  WIN_CHECK(PeekMessageW(&stray, nullptr, WM_APP + 2, WM_APP + 2, PM_REMOVE) == FALSE);
}

// WM_CLOSE from another program ends the tray as its menu's Quit does: the handler gets Quit and
// the loop ends with the window still there for the icon's removal, where the default procedure
// would have destroyed it first.
void close_from_outside() {
  std::vector<TrayCommand> commands;
  std::unique_ptr<WindowsTray> created = recording_tray(commands);
  if (!created)
    return;
  WindowsTray& tray = *created;
  const HWND window = tray.window();
  std::thread([window] { WIN_CHECK(PostMessageW(window, WM_CLOSE, 0, 0) != FALSE); }).join();
  tray.run();
  WIN_CHECK(commands == (std::vector<TrayCommand>{TrayCommand::Quit}));
  WIN_CHECK(IsWindow(window) != FALSE);
}

// The shared style bits are the ones windows.h names.
void box_styles() {
  WIN_CHECK_EQ(message_box_style(TrayBox::Info, false),
               UINT{MB_SETFOREGROUND | MB_ICONINFORMATION});
  WIN_CHECK_EQ(message_box_style(TrayBox::Question, true),
               UINT{MB_SETFOREGROUND | MB_DEFBUTTON2 | MB_ICONQUESTION | MB_YESNO | MB_TOPMOST});
  WIN_CHECK_EQ(message_box_style(TrayBox::StartFailure, false),
               UINT{MB_SETFOREGROUND | MB_ICONERROR | MB_TOPMOST});
}

// The notification area shows small icons: the tray's is loaded at that size, not at the
// 32-pixel default scaled down.
void small_icon() {
  auto created = WindowsTray::create("Studio PC");
  WIN_CHECK(created.ok());
  if (!created.ok())
    return;
  ICONINFO info{};
  WIN_CHECK(GetIconInfo(created.value()->icon(), &info) != FALSE);
  BITMAP bitmap{};
  WIN_CHECK(GetObjectW(info.hbmColor, sizeof bitmap, &bitmap) == sizeof bitmap);
  WIN_CHECK_EQ(bitmap.bmWidth, LONG{GetSystemMetrics(SM_CXSMICON)});
  WIN_CHECK_EQ(bitmap.bmHeight, LONG{GetSystemMetrics(SM_CYSMICON)});
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
}

// The menu closes itself from inside its own loop, as a click elsewhere would.
void CALLBACK close_menu(HWND, UINT, UINT_PTR timer, DWORD) {
  KillTimer(nullptr, timer);
  EndMenu();
}

// After the menu, a message reaches the window: without it the menu's next opening closes at once.
void menu_then_message() {
  auto created = WindowsTray::create("Studio PC");
  WIN_CHECK(created.ok());
  if (!created.ok())
    return;
  const HWND window = created.value()->window();
  MSG stray{};
  while (PeekMessageW(&stray, window, 0, 0, PM_REMOVE) != FALSE) {
  }
  const UINT_PTR timer = SetTimer(nullptr, 0, 50, &close_menu);
  WIN_CHECK(timer != 0);
  WIN_CHECK_EQ(SendMessageW(window, WM_APP + 1, 1, WM_RBUTTONUP), LRESULT{0});
  KillTimer(nullptr, timer);
  MSG after{};
  WIN_CHECK(PeekMessageW(&after, window, WM_NULL, WM_NULL, PM_REMOVE) != FALSE);
}

// Shell_NotifyIconW's answer for the tray's icon, asked from outside the tray: modifying succeeds
// exactly when the shell has the icon.
bool shell_has_icon(HWND window) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = 1;
  return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

// A new taskbar (Explorer restarted) has forgotten the icon: its broadcast adds it again.
void icon_after_taskbar_restart() {
  auto created = WindowsTray::create("Studio PC");
  WIN_CHECK(created.ok());
  if (!created.ok())
    return;
  const HWND window = created.value()->window();
  const bool shell_runs = shell_has_icon(window);
  std::printf("notification area %s\n", shell_runs ? "present" : "absent");
  if (!shell_runs) {
    // Nothing to add to: the tray keeps trying on its timer.
    const ULONGLONG until = GetTickCount64() + 10000;
    bool timer_fired = false;
    for (ULONGLONG now = GetTickCount64(); !timer_fired && now < until; now = GetTickCount64()) {
      if (MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(until - now),
                                    QS_ALLINPUT) != WAIT_OBJECT_0)
        break;
      MSG retry{};
      while (PeekMessageW(&retry, window, 0, 0, PM_REMOVE) != FALSE) {
        timer_fired = timer_fired || (retry.message == WM_TIMER && retry.wParam == 1);
        DispatchMessageW(&retry);
      }
    }
    WIN_CHECK(timer_fired);
    return;
  }
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = 1;
  WIN_CHECK(Shell_NotifyIconW(NIM_DELETE, &data) != FALSE);
  WIN_CHECK(!shell_has_icon(window));
  SendMessageW(window, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  WIN_CHECK(shell_has_icon(window));
  // A second broadcast with the icon still there (the taskbar's DPI changed) keeps it.
  SendMessageW(window, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  WIN_CHECK(shell_has_icon(window));
}

}  // namespace

void tray_checks() {
  group("tray window");
  icon_resource();
  window_messages();
  close_from_outside();
  box_styles();
  small_icon();
  menu_then_message();
  icon_after_taskbar_restart();
}

}  // namespace tamrin::wincheck
