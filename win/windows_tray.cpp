#include "win/windows_tray.hpp"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <string>

#include "connector/platform/message_box_style.hpp"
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

// The small-icon size of the window's DPI: the notification area shows icons at that size, and an
// icon loaded at the 32-pixel default would be scaled down blurred. The per-DPI calls exist from
// Windows 10 1607 on; before, the system DPI's size.
int small_icon_size(HWND window) {
  using DpiForWindow = UINT(WINAPI*)(HWND);
  using MetricsForDpi = int(WINAPI*)(int, UINT);
  const HMODULE user32 = GetModuleHandleW(L"user32.dll");
  if (user32 != nullptr) {
    const auto dpi_for_window = reinterpret_cast<DpiForWindow>(
        reinterpret_cast<void*>(GetProcAddress(user32, "GetDpiForWindow")));
    const auto metrics_for_dpi = reinterpret_cast<MetricsForDpi>(
        reinterpret_cast<void*>(GetProcAddress(user32, "GetSystemMetricsForDpi")));
    const UINT dpi = dpi_for_window != nullptr ? dpi_for_window(window) : 0;
    if (dpi != 0 && metrics_for_dpi != nullptr) {
      const int size = metrics_for_dpi(SM_CXSMICON, dpi);
      if (size > 0)
        return size;
    }
  }
  return GetSystemMetrics(SM_CXSMICON);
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
  std::unique_ptr<WindowsTray> tray(new WindowsTray(window, display_name));
  if (!tray->load_icon())
    return Err{TrayError{last_error_text()}};
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(tray.get()));
  tray->add_icon();
  return tray;
}

WindowsTray::WindowsTray(HWND window, std::string_view display_name)
    : window_(window),
      taskbar_created_(RegisterWindowMessageW(L"TaskbarCreated")),
      wake_(std::make_shared<WakeTarget>()) {
  wake_->window = window;
  icon_data_.cbSize = sizeof(NOTIFYICONDATAW);
  icon_data_.hWnd = window;
  icon_data_.uID = kIconId;
  icon_data_.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  icon_data_.uCallbackMessage = kTrayIconCallback;
  const std::u16string tip = utf16_from_utf8(tray_tip(display_name)).value_or(u"");
  // 127 units and the terminating NUL fill the field.
  const std::size_t length = std::min(tip.size(), std::size(icon_data_.szTip) - 1);
  for (std::size_t i = 0; i < length; ++i)
    icon_data_.szTip[i] = static_cast<wchar_t>(tip[i]);
  icon_data_.szTip[length] = L'\0';
}

bool WindowsTray::load_icon() {
  const int size = small_icon_size(window_);
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  HICON icon = nullptr;
  // Common Controls 6 (which the manifest asks for) scales the next larger image down, sharper
  // than a smaller one scaled up for sizes the icon lacks (20 pixels at 125 %). Looked up at run
  // time: the import library does not list it.
  using ScaleDown = HRESULT(WINAPI*)(HINSTANCE, PCWSTR, int, int, HICON*);
  const HMODULE controls = LoadLibraryW(L"comctl32.dll");
  const auto scale_down = controls == nullptr
                              ? nullptr
                              : reinterpret_cast<ScaleDown>(reinterpret_cast<void*>(
                                    GetProcAddress(controls, "LoadIconWithScaleDown")));
  if (scale_down == nullptr ||
      FAILED(scale_down(instance, MAKEINTRESOURCEW(kIconResource), size, size, &icon)))
    icon = static_cast<HICON>(
        LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON, size, size, 0));
  if (icon != nullptr) {
    if (own_icon_)
      DestroyIcon(icon_data_.hIcon);
    icon_data_.hIcon = icon;
    own_icon_ = true;
    return true;
  }
  // Keep an icon loaded before (a taskbar restart only reloads it for a changed DPI).
  if (icon_data_.hIcon != nullptr)
    return true;
  icon_data_.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
  return icon_data_.hIcon != nullptr;
}

void WindowsTray::add_icon() {
  // The broadcast also comes when the taskbar's DPI changes, with the icon still there: then it is
  // refreshed rather than added.
  if (Shell_NotifyIconW(NIM_ADD, &icon_data_) || Shell_NotifyIconW(NIM_MODIFY, &icon_data_)) {
    (void)KillTimer(window_, kTrayIconRetryTimer);
    return;
  }
  (void)SetTimer(window_, kTrayIconRetryTimer, kTrayIconRetryMilliseconds, nullptr);
}

WindowsTray::~WindowsTray() {
  {
    std::lock_guard lock(wake_->mutex);
    wake_->window = nullptr;
  }
  // Detached first, so that destroying the window does not end a message loop that runs later.
  SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
  DestroyWindow(window_);
  if (own_icon_)
    DestroyIcon(icon_data_.hIcon);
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
  const TrayWindowAction action = tray_window_action(message, wparam, lparam, taskbar_created_);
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
    case TrayWindowAction::Kind::AddIcon:
      // A new taskbar may sit on a monitor of another DPI.
      (void)load_icon();
      add_icon();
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
  // Without a message after the menu, the next opening of it closes at once (the menu of a
  // notification icon needs this).
  (void)PostMessageW(window_, WM_NULL, 0, 0);
  DestroyMenu(menu);
}

void WindowsTray::show_info(std::string_view text, const std::optional<std::string>&,
                            bool in_front) {
  // A message box cannot draw the QR code; the code in the text pairs just as well.
  const std::wstring body = box_text(text);
  (void)MessageBoxW(window_, body.c_str(), caption().c_str(),
                    message_box_style(TrayBox::Info, in_front));
}

bool WindowsTray::ask_yes_no(std::string_view question, bool in_front) {
  const std::wstring body = box_text(question);
  return MessageBoxW(window_, body.c_str(), caption().c_str(),
                     message_box_style(TrayBox::Question, in_front)) == IDYES;
}

}  // namespace tamrin
