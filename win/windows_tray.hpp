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
// (a message-only window would miss the power and display broadcasts).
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

 private:
  // The window as other threads see it; cleared when the tray goes.
  struct WakeTarget;

  WindowsTray(HWND window, HICON icon, std::string_view display_name);

  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  void open_menu();

  void show_info(std::string_view text, const std::optional<std::string>& qr) override;
  bool ask_yes_no(std::string_view question) override;

  HWND window_;
  NOTIFYICONDATAW icon_data_{};
  std::shared_ptr<WakeTarget> wake_;
  TrayHandlerSlot slot_;
};

}  // namespace tamrin
