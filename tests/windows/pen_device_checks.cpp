#include <windows.h>

#include <memory>

#include "connector/platform/entry_platform.hpp"
#include "core/winput/ink_sink.hpp"
#include "tests/support/recording_ink_calls.hpp"
#include "tests/windows/checks.hpp"
#include "win/windows_ink_calls.hpp"
#include "win/windows_records.hpp"

namespace tamrin::wincheck {
namespace {

// The sink's pen records, converted to what InjectSyntheticPointerInput receives.
void pointer_records() {
  test::InkCallLog log;
  {
    InkSink sink(std::make_unique<test::RecordingInkCalls>(log), {1920, 1080});
    const PenFrame enter{.x = 1919.5,
                         .y = -0.5,
                         .tilt_x = 1,
                         .rotation = -90,
                         .step = PenStep::Enter,
                         .eraser = true};
    PenFrame down = enter;
    down.step = PenStep::Down;
    down.pressure = 0.5;
    WIN_CHECK(sink.pen(enter).ok());
    WIN_CHECK(sink.pen(down).ok());
  }
  // Enter, Down, and the lift on destruction: up, then leave.
  WIN_CHECK_EQ(log.injections.size(), std::size_t{4});
  if (log.injections.size() != 4)
    return;
  const POINTER_TYPE_INFO info = pointer_type_info(
      log.injections[1].record, log.injections[1].frame_id, log.injections[1].performance_count);
  const POINTER_INFO& pointer = info.penInfo.pointerInfo;
  WIN_CHECK_EQ(static_cast<int>(info.type), int{PT_PEN});
  WIN_CHECK_EQ(static_cast<int>(pointer.pointerType), int{PT_PEN});
  WIN_CHECK_EQ(pointer.pointerId, UINT32{0});
  WIN_CHECK_EQ(pointer.frameId, UINT32{2});
  WIN_CHECK_EQ(pointer.pointerFlags,
               POINTER_FLAGS{POINTER_FLAG_DOWN | POINTER_FLAG_INRANGE | POINTER_FLAG_INCONTACT |
                             POINTER_FLAG_FIRSTBUTTON});
  WIN_CHECK(pointer.sourceDevice == nullptr && pointer.hwndTarget == nullptr);
  WIN_CHECK_EQ(pointer.ptPixelLocation.x, LONG{1920});
  WIN_CHECK_EQ(pointer.ptPixelLocation.y, LONG{-1});
  WIN_CHECK_EQ(pointer.ptPixelLocationRaw.x, LONG{1920});
  WIN_CHECK_EQ(pointer.ptPixelLocationRaw.y, LONG{-1});
  WIN_CHECK_EQ(pointer.ptHimetricLocation.x, LONG{0});
  WIN_CHECK_EQ(pointer.ptHimetricLocationRaw.y, LONG{0});
  WIN_CHECK_EQ(pointer.dwTime, DWORD{0});
  WIN_CHECK_EQ(pointer.historyCount, UINT32{0});
  WIN_CHECK(log.injections[1].performance_count != 0);
  WIN_CHECK_EQ(pointer.PerformanceCount, UINT64{log.injections[1].performance_count});
  WIN_CHECK_EQ(static_cast<int>(pointer.ButtonChangeType), int{POINTER_CHANGE_FIRSTBUTTON_DOWN});
  WIN_CHECK_EQ(info.penInfo.penFlags, PEN_FLAGS{PEN_FLAG_INVERTED | PEN_FLAG_ERASER});
  WIN_CHECK_EQ(info.penInfo.penMask,
               PEN_MASK{PEN_MASK_PRESSURE | PEN_MASK_ROTATION | PEN_MASK_TILT_X | PEN_MASK_TILT_Y});
  WIN_CHECK_EQ(info.penInfo.pressure, UINT32{512});
  WIN_CHECK_EQ(info.penInfo.rotation, UINT32{270});
  WIN_CHECK_EQ(info.penInfo.tiltX, INT32{60});
  WIN_CHECK_EQ(info.penInfo.tiltY, INT32{0});

  const POINTER_TYPE_INFO up = pointer_type_info(log.injections[2].record, 3, 1);
  WIN_CHECK_EQ(up.penInfo.pointerInfo.pointerFlags,
               POINTER_FLAGS{POINTER_FLAG_UP | POINTER_FLAG_INRANGE});
  WIN_CHECK_EQ(static_cast<int>(up.penInfo.pointerInfo.ButtonChangeType),
               int{POINTER_CHANGE_FIRSTBUTTON_UP});
  const POINTER_TYPE_INFO leave = pointer_type_info(log.injections[3].record, 4, 1);
  WIN_CHECK_EQ(leave.penInfo.pointerInfo.pointerFlags, POINTER_FLAGS{POINTER_FLAG_UPDATE});
  WIN_CHECK_EQ(leave.penInfo.penFlags, PEN_FLAGS{PEN_FLAG_INVERTED});
}

// The real device: Windows 10 1809 and later make it; where the functions are missing (Wine has
// none) the failure is ERROR_PROC_NOT_FOUND, which the start reports as "pen device 0x8007007f".
void real_device() {
  std::unique_ptr<InkPlatform> platform = system_ink_platform();
  platform->make_dpi_aware();
  const ScreenSize screen = platform->primary_screen_size();
  WIN_CHECK(screen.width > 0 && screen.height > 0);
  auto sink = platform->create_pen_sink(screen);
  const bool has_functions =
      GetProcAddress(GetModuleHandleW(L"user32.dll"), "CreateSyntheticPointerDevice") != nullptr;
  if (!has_functions) {
    WIN_CHECK(!sink.ok());
    if (!sink.ok())
      WIN_CHECK_EQ(sink.error(), std::uint32_t{ERROR_PROC_NOT_FOUND});
    return;
  }
  WIN_CHECK(sink.ok());
  if (sink.ok())
    WIN_CHECK(sink.value()->screen_size() == screen);
}

}  // namespace

void pen_device_checks() {
  group("synthetic pen");
  pointer_records();
  real_device();
}

}  // namespace tamrin::wincheck
