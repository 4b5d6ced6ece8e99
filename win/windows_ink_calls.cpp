#include "win/windows_ink_calls.hpp"

#include "win/windows_keyboard.hpp"
#include "win/windows_records.hpp"
#include "win/windows_text.hpp"

namespace tamrin {
namespace {

using CreateFunction = HSYNTHETICPOINTERDEVICE(WINAPI*)(POINTER_INPUT_TYPE, ULONG,
                                                        POINTER_FEEDBACK_MODE);

// The synthetic-pointer functions are looked up at run time: the import library does not list
// them, and older Windows versions do not have them.
template <class Function>
Function user32_function(const char* name) {
  const HMODULE user32 = GetModuleHandleW(L"user32.dll");
  if (user32 == nullptr)
    return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(user32, name)));
}

}  // namespace

Result<std::unique_ptr<WindowsInkCalls>, std::uint32_t> WindowsInkCalls::create() {
  const auto create_device = user32_function<CreateFunction>("CreateSyntheticPointerDevice");
  const auto inject = user32_function<InjectFunction>("InjectSyntheticPointerInput");
  const auto destroy = user32_function<DestroyFunction>("DestroySyntheticPointerDevice");
  if (create_device == nullptr || inject == nullptr || destroy == nullptr)
    return Err{std::uint32_t{ERROR_PROC_NOT_FOUND}};
  const HSYNTHETICPOINTERDEVICE device = create_device(PT_PEN, 1, POINTER_FEEDBACK_INDIRECT);
  if (device == nullptr ||
      device == reinterpret_cast<HSYNTHETICPOINTERDEVICE>(INVALID_HANDLE_VALUE))
    return Err{last_error_code()};
  return std::unique_ptr<WindowsInkCalls>(new WindowsInkCalls(device, inject, destroy));
}

WindowsInkCalls::~WindowsInkCalls() {
  destroy_(device_);
}

Result<void, std::uint32_t> WindowsInkCalls::inject_pen(const PenRecord& record,
                                                        std::uint32_t frame_id) {
  const POINTER_TYPE_INFO info = pointer_type_info(record, frame_id);
  if (inject_(device_, &info, 1) == 0)
    return Err{last_error_code()};
  return {};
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
