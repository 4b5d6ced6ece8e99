#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "core/result.hpp"
#include "core/winput/ink_calls.hpp"

namespace tamrin {

// The real calls behind the input sink, holding the one synthetic pen device.
class WindowsInkCalls final : public InkCalls {
 public:
  // Creates the pen device (one contact, indirect feedback). On failure the Win32 error; where
  // Windows lacks the synthetic-pointer functions (before Windows 10 1809), ERROR_PROC_NOT_FOUND.
  static Result<std::unique_ptr<WindowsInkCalls>, std::uint32_t> create();
  ~WindowsInkCalls() override;

  Result<void, std::uint32_t> inject_pen(const PenRecord& record, std::uint32_t frame_id,
                                         std::uint64_t performance_count) override;
  Result<void, std::uint32_t> renew_pen_device() override;
  std::uint64_t performance_count() const override;
  std::uint64_t performance_frequency() const override;
  VirtualScreen virtual_screen() const override;
  std::uint32_t send_input(std::span<const InputRecord> records) override;
  std::uint16_t scan_code(std::uint16_t virtual_key) const override;
  bool key_down_now(std::uint16_t virtual_key) const override;
  std::optional<ScreenPoint> cursor_position() const override;

 private:
  using CreateFunction = HSYNTHETICPOINTERDEVICE(WINAPI*)(POINTER_INPUT_TYPE, ULONG,
                                                          POINTER_FEEDBACK_MODE);
  using InjectFunction = BOOL(WINAPI*)(HSYNTHETICPOINTERDEVICE, const POINTER_TYPE_INFO*, UINT32);
  using DestroyFunction = void(WINAPI*)(HSYNTHETICPOINTERDEVICE);

  WindowsInkCalls(HSYNTHETICPOINTERDEVICE device, CreateFunction create, InjectFunction inject,
                  DestroyFunction destroy);

  HSYNTHETICPOINTERDEVICE device_;
  std::uint64_t frequency_ = 1;
  CreateFunction create_;
  InjectFunction inject_;
  DestroyFunction destroy_;
};

}  // namespace tamrin
