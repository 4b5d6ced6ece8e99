#pragma once

#include <windows.h>
// The notification-area calls; needs the types of windows.h.
#include <shellapi.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "connector/platform/tray_ui.hpp"
#include "core/result.hpp"

namespace tamrin {

// The notification-area icon with its menu, on a hidden top-level window of the creating thread
// (a message-only window would miss the power and display broadcasts). When Explorer restarts,
// its new taskbar has forgotten every icon: the tray adds its icon again on the shell's
// "TaskbarCreated" broadcast, and retries on a timer while the shell refuses it (at sign-in the
// taskbar may not be there yet).
class WindowsTray final : public TrayUi, private TrayDialogs {
 public:
  // Registers the window class "TamrinTray", creates the window and adds the icon, its tip
  // naming `display_name`. Fails with the system error when the module, the window or any icon
  // cannot be had.
  static Result<std::unique_ptr<WindowsTray>, TrayError> create(std::string_view display_name);
  ~WindowsTray() override;

  void install_handler(TrayHandler handler) override;
  void run() override;
  std::function<void()> waker() override;

  // The window, for tests that post messages to it.
  HWND window() const { return window_; }
  // The icon shown, for tests that check its size.
  HICON icon() const { return icon_data_.hIcon; }

 private:
  // The window as other threads see it; cleared when the tray goes.
  struct WakeTarget;

  WindowsTray(HWND window, std::string_view display_name);

  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  void open_menu();
  // Loads the icon at the small-icon size of the window's DPI; false when no icon could be had.
  bool load_icon();
  // Adds the icon, or refreshes it when the shell still has it; while the shell refuses both,
  // a timer tries again.
  void add_icon();

  void show_info(std::string_view text, const std::optional<std::string>& qr,
                 bool in_front) override;
  bool ask_yes_no(std::string_view question, bool in_front) override;

  HWND window_;
  // The message the shell broadcasts when it creates the taskbar anew; 0 if it could not be
  // registered.
  const UINT taskbar_created_;
  NOTIFYICONDATAW icon_data_{};
  // Whether icon_data_.hIcon was loaded for this tray and must be destroyed with it, rather than
  // being the system's shared icon.
  bool own_icon_ = false;
  std::shared_ptr<WakeTarget> wake_;
  TrayHandlerSlot slot_;
};

}  // namespace tamrin
