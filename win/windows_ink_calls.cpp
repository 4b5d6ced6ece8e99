#include "win/windows_ink_calls.hpp"

#include "win/windows_keyboard.hpp"
#include "win/windows_records.hpp"
#include "win/windows_text.hpp"

namespace tamrin {
namespace {

// The synthetic-pointer functions are looked up at run time: the import library does not list
// them, and older Windows versions do not have them.
template <class Function>
Function user32_function(const char* name) {
  const HMODULE user32 = GetModuleHandleW(L"user32.dll");
  if (user32 == nullptr)
    return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(user32, name)));
}

HSYNTHETICPOINTERDEVICE new_pen_device(
    HSYNTHETICPOINTERDEVICE(WINAPI* create)(POINTER_INPUT_TYPE, ULONG, POINTER_FEEDBACK_MODE)) {
  const HSYNTHETICPOINTERDEVICE device = create(PT_PEN, 1, POINTER_FEEDBACK_INDIRECT);
  if (device == reinterpret_cast<HSYNTHETICPOINTERDEVICE>(INVALID_HANDLE_VALUE))
    return nullptr;
  return device;
}

}  // namespace

WindowsInkCalls::WindowsInkCalls(HSYNTHETICPOINTERDEVICE device, CreateFunction create,
                                 InjectFunction inject, DestroyFunction destroy)
    : device_(device), create_(create), inject_(inject), destroy_(destroy) {
  LARGE_INTEGER frequency{};
  if (QueryPerformanceFrequency(&frequency) && frequency.QuadPart > 0)
    frequency_ = static_cast<std::uint64_t>(frequency.QuadPart);
}

Result<std::unique_ptr<WindowsInkCalls>, std::uint32_t> WindowsInkCalls::create() {
  const auto create_device = user32_function<CreateFunction>("CreateSyntheticPointerDevice");
  const auto inject = user32_function<InjectFunction>("InjectSyntheticPointerInput");
  const auto destroy = user32_function<DestroyFunction>("DestroySyntheticPointerDevice");
  if (create_device == nullptr || inject == nullptr || destroy == nullptr)
    return Err{std::uint32_t{ERROR_PROC_NOT_FOUND}};
  const HSYNTHETICPOINTERDEVICE device = new_pen_device(create_device);
  if (device == nullptr)
    return Err{last_error_code()};
  return std::unique_ptr<WindowsInkCalls>(
      new WindowsInkCalls(device, create_device, inject, destroy));
}

WindowsInkCalls::~WindowsInkCalls() {
  if (device_ != nullptr)
    destroy_(device_);
}

Result<void, std::uint32_t> WindowsInkCalls::inject_pen(const PenRecord& record,
                                                        std::uint32_t frame_id,
                                                        std::uint64_t performance_count) {
  if (device_ == nullptr)
    return Err{std::uint32_t{ERROR_INVALID_HANDLE}};
  const POINTER_TYPE_INFO info = pointer_type_info(record, frame_id, performance_count);
  if (inject_(device_, &info, 1) == 0)
    return Err{last_error_code()};
  return {};
}

Result<void, std::uint32_t> WindowsInkCalls::renew_pen_device() {
  if (device_ != nullptr)
    destroy_(device_);
  device_ = new_pen_device(create_);
  if (device_ == nullptr)
    return Err{last_error_code()};
  return {};
}

std::uint64_t WindowsInkCalls::performance_count() const {
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  return static_cast<std::uint64_t>(now.QuadPart);
}

std::uint64_t WindowsInkCalls::performance_frequency() const {
  return frequency_;
}

VirtualScreen WindowsInkCalls::virtual_screen() const {
  return VirtualScreen{GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
                       GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN)};
}

std::uint32_t WindowsInkCalls::send_input(std::span<const InputRecord> records) {
  return send_windows_input(records);
}

std::uint16_t WindowsInkCalls::scan_code(std::uint16_t virtual_key) const {
  return windows_scan_code(virtual_key);
}

bool WindowsInkCalls::key_down_now(std::uint16_t virtual_key) const {
  return windows_key_down_now(virtual_key);
}

std::optional<ScreenPoint> WindowsInkCalls::cursor_position() const {
  return windows_cursor_position();
}

}  // namespace tamrin
