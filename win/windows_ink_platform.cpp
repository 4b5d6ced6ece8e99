#include <windows.h>

#include <memory>

#include "connector/platform/entry_platform.hpp"
#include "core/winput/ink_sink.hpp"
#include "win/windows_ink_calls.hpp"
#include "win/windows_keyboard.hpp"

namespace tamrin {
namespace {

// The system's calls without a pen device: every pen record is taken and goes nowhere. Only for
// the tests' recording pen, on a system without synthetic pens.
class PenlessInkCalls final : public InkCalls {
 public:
  Result<void, std::uint32_t> inject_pen(const PenRecord&, std::uint32_t, std::uint64_t) override {
    return {};
  }
  Result<void, std::uint32_t> renew_pen_device() override { return {}; }
  std::uint64_t performance_count() const override {
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    return static_cast<std::uint64_t>(now.QuadPart);
  }
  std::uint64_t performance_frequency() const override {
    LARGE_INTEGER frequency{};
    QueryPerformanceFrequency(&frequency);
    return static_cast<std::uint64_t>(frequency.QuadPart);
  }
  VirtualScreen virtual_screen() const override {
    return VirtualScreen{GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
                         GetSystemMetrics(SM_CXVIRTUALSCREEN),
                         GetSystemMetrics(SM_CYVIRTUALSCREEN)};
  }
  std::uint32_t send_input(std::span<const InputRecord> records) override {
    return send_windows_input(records);
  }
  std::uint16_t scan_code(std::uint16_t virtual_key) const override {
    return windows_scan_code(virtual_key);
  }
  bool key_down_now(std::uint16_t virtual_key) const override {
    return windows_key_down_now(virtual_key);
  }
  std::optional<ScreenPoint> cursor_position() const override { return windows_cursor_position(); }
};

class WindowsInkPlatform final : public InkPlatform {
 public:
  void make_dpi_aware() override {
    // Physical pixels for the screen size and the pen. Looked up at run time: a Windows older
    // than 10 1703 lacks the call and simply stays unaware, as does one that refuses it.
    using SetContext = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
    const HMODULE user32 = GetModuleHandleW(L"user32.dll");
    if (user32 == nullptr)
      return;
    const auto set_context = reinterpret_cast<SetContext>(
        reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDpiAwarenessContext")));
    if (set_context != nullptr)
      (void)set_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  }

  ScreenSize primary_screen_size() override {
    return {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  }

  Result<std::unique_ptr<InputSink>, std::uint32_t> create_pen_sink(ScreenSize screen) override {
    auto calls = WindowsInkCalls::create();
    if (!calls.ok())
      return Err{calls.error()};
    return std::unique_ptr<InputSink>(std::make_unique<InkSink>(std::move(calls).value(), screen));
  }

  std::unique_ptr<InputSink> create_sink_without_pen(ScreenSize screen) override {
    return std::make_unique<InkSink>(std::make_unique<PenlessInkCalls>(), screen);
  }
};

}  // namespace

std::unique_ptr<InkPlatform> system_ink_platform() {
  return std::make_unique<WindowsInkPlatform>();
}

}  // namespace tamrin
