#include <windows.h>

#include <string>
#include <thread>
#include <vector>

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

// The window turns messages into commands for the handler, and the menu's Quit ends the loop.
void window_messages() {
  auto created = WindowsTray::create("Studio PC");
  WIN_CHECK(created.ok());
  if (!created.ok()) {
    std::printf("tray: %s\n", created.error().text.c_str());
    return;
  }
  WindowsTray& tray = *created.value();
  std::vector<TrayCommand> commands;
  tray.install_handler([&](TrayCommand command) {
    commands.push_back(command);
    return TrayReply::none();
  });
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
  created.value().reset();
  wake();
  MSG stray{};
  WIN_CHECK(PeekMessageW(&stray, nullptr, WM_APP + 2, WM_APP + 2, PM_REMOVE) == FALSE);
}

}  // namespace

void tray_checks() {
  group("tray window");
  icon_resource();
  window_messages();
}

}  // namespace tamrin::wincheck
