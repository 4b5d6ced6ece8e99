#include "win/windows_tray.hpp"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <string>

#include "connector/platform/tray_window_messages.hpp"
#include "core/winput/utf16_text.hpp"
#include "win/windows_text.hpp"

namespace tamrin {
namespace {

constexpr wchar_t kClassName[] = L"TamrinTray";
constexpr wchar_t kWindowName[] = L"Vellamo";
constexpr UINT kIconId = 1;
constexpr int kIconResource = 1;

// The whole structure as 64-bit Windows 10 knows it, so the shell reads every field we fill.
static_assert(sizeof(NOTIFYICONDATAW) == 976);

// A box with a text that is not UTF-8 shows empty rather than guessed.
std::wstring box_text(std::string_view text) {
  return wide_text(text).value_or(std::wstring());
}

std::wstring caption() {
  return box_text(kTrayCaption);
}

}  // namespace

struct WindowsTray::WakeTarget {
  std::mutex mutex;
  HWND window = nullptr;
};

Result<std::unique_ptr<WindowsTray>, TrayError> WindowsTray::create(std::string_view display_name) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  if (instance == nullptr)
    return Err{TrayError{last_error_text()}};
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = &WindowsTray::window_procedure;
  window_class.hInstance = instance;
  window_class.lpszClassName = kClassName;
  // A second tray in one process finds the class registered already; CreateWindowExW decides.
  (void)RegisterClassW(&window_class);
  const HWND window = CreateWindowExW(0, kClassName, kWindowName, 0, 0, 0, 0, 0, nullptr, nullptr,
                                      instance, nullptr);
  if (window == nullptr)
    return Err{TrayError{last_error_text()}};
  HICON icon = LoadIconW(instance, MAKEINTRESOURCEW(kIconResource));
  if (icon == nullptr)
    icon = LoadIconW(nullptr, IDI_APPLICATION);
  if (icon == nullptr) {
    TrayError error{last_error_text()};
    DestroyWindow(window);
    return Err{std::move(error)};
  }
  std::unique_ptr<WindowsTray> tray(new WindowsTray(window, icon, display_name));
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(tray.get()));
  // The tray goes on whatever the shell answers: the taskbar may not be running yet.
  (void)Shell_NotifyIconW(NIM_ADD, &tray->icon_data_);
  return tray;
}

WindowsTray::WindowsTray(HWND window, HICON icon, std::string_view display_name)
    : window_(window), wake_(std::make_shared<WakeTarget>()) {
  wake_->window = window;
  icon_data_.cbSize = sizeof(NOTIFYICONDATAW);
  icon_data_.hWnd = window;
  icon_data_.uID = kIconId;
  icon_data_.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  icon_data_.uCallbackMessage = kTrayIconCallback;
  icon_data_.hIcon = icon;
  const std::u16string tip = utf16_from_utf8(tray_tip(display_name)).value_or(u"");
  // 127 units and the terminating NUL fill the field.
  const std::size_t length = std::min(tip.size(), std::size(icon_data_.szTip) - 1);
  for (std::size_t i = 0; i < length; ++i)
    icon_data_.szTip[i] = static_cast<wchar_t>(tip[i]);
  icon_data_.szTip[length] = L'\0';
}

WindowsTray::~WindowsTray() {
  {
    std::lock_guard lock(wake_->mutex);
    wake_->window = nullptr;
  }
  // Detached first, so that destroying the window does not end a message loop that runs later.
  SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
  DestroyWindow(window_);
}

void WindowsTray::install_handler(TrayHandler handler) {
  slot_.install(std::move(handler));
}

void WindowsTray::run() {
  MSG message{};
  // 0 is WM_QUIT; -1 is a failure, after which the loop cannot go on either.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  (void)Shell_NotifyIconW(NIM_DELETE, &icon_data_);
}

std::function<void()> WindowsTray::waker() {
  return [wake = wake_] {
    std::lock_guard lock(wake->mutex);
    if (wake->window != nullptr)
      (void)PostMessageW(wake->window, kTrayWakeMessage, 0, 0);
  };
}

LRESULT CALLBACK WindowsTray::window_procedure(HWND window, UINT message, WPARAM wparam,
                                               LPARAM lparam) {
  auto* tray = reinterpret_cast<WindowsTray*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (tray == nullptr)
    return DefWindowProcW(window, message, wparam, lparam);
  return tray->handle(message, wparam, lparam);
}

LRESULT WindowsTray::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  const TrayWindowAction action = tray_window_action(message, wparam, lparam);
  switch (action.kind) {
    case TrayWindowAction::Kind::Default:
      return DefWindowProcW(window_, message, wparam, lparam);
    case TrayWindowAction::Kind::Nothing:
      break;
    case TrayWindowAction::Kind::OpenMenu:
      open_menu();
      break;
    case TrayWindowAction::Kind::Command:
      slot_.dispatch(action.command, *this);
      if (action.quit_after)
        PostQuitMessage(0);
      break;
    case TrayWindowAction::Kind::Quit:
      PostQuitMessage(0);
      break;
  }
  return static_cast<LRESULT>(action.result);
}

void WindowsTray::open_menu() {
  const HMENU menu = CreatePopupMenu();
  if (menu == nullptr)
    return;
  for (const TrayMenuItem& item : kTrayMenu) {
    // A failing append only leaves that line out.
    if (!item.command) {
      (void)AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
      continue;
    }
    const std::wstring text = box_text(item.text);
    (void)AppendMenuW(menu, MF_STRING, item.id, text.c_str());
  }
  POINT at{};
  (void)GetCursorPos(&at);
  // In front, so that the menu closes when the user clicks elsewhere.
  (void)SetForegroundWindow(window_);
  (void)TrackPopupMenu(menu, TPM_BOTTOMALIGN | TPM_RIGHTBUTTON, at.x, at.y, 0, window_, nullptr);
  DestroyMenu(menu);
}

void WindowsTray::show_info(std::string_view text, const std::optional<std::string>&) {
  // A message box cannot draw the QR code; the code in the text pairs just as well.
  const std::wstring body = box_text(text);
  (void)MessageBoxW(window_, body.c_str(), caption().c_str(),
                    MB_SETFOREGROUND | MB_ICONINFORMATION);
}

bool WindowsTray::ask_yes_no(std::string_view question) {
  const std::wstring body = box_text(question);
  return MessageBoxW(window_, body.c_str(), caption().c_str(),
                     MB_SETFOREGROUND | MB_DEFBUTTON2 | MB_ICONQUESTION | MB_YESNO) == IDYES;
}

}  // namespace tamrin
