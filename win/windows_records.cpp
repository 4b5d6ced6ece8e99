#include "win/windows_records.hpp"

namespace tamrin {

INPUT windows_input(const InputRecord& record) {
  INPUT input{};
  if (record.kind == InputKind::Keyboard) {
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = record.virtual_key;
    input.ki.wScan = record.scan;
    input.ki.dwFlags = record.flags;
    input.ki.time = 0;
    input.ki.dwExtraInfo = static_cast<ULONG_PTR>(record.extra_info);
  } else {
    input.type = INPUT_MOUSE;
    input.mi.dx = 0;
    input.mi.dy = 0;
    // mouseData is unsigned; a downward wheel travels as the two's complement of its delta.
    input.mi.mouseData = static_cast<DWORD>(record.wheel_delta);
    input.mi.dwFlags = record.flags;
    input.mi.time = 0;
    input.mi.dwExtraInfo = static_cast<ULONG_PTR>(record.extra_info);
  }
  return input;
}

POINTER_TYPE_INFO pointer_type_info(const PenRecord& record, std::uint32_t frame_id,
                                    std::uint64_t performance_count) {
  POINTER_TYPE_INFO info{};
  info.type = PT_PEN;
  POINTER_PEN_INFO& pen = info.penInfo;
  POINTER_INFO& pointer = pen.pointerInfo;
  pointer.pointerType = PT_PEN;
  pointer.pointerId = 0;
  pointer.frameId = frame_id;
  pointer.pointerFlags = record.pointer_flags;
  pointer.sourceDevice = nullptr;
  pointer.hwndTarget = nullptr;
  pointer.ptPixelLocation = POINT{record.x, record.y};
  pointer.ptHimetricLocation = POINT{0, 0};
  pointer.ptPixelLocationRaw = POINT{record.x, record.y};
  pointer.ptHimetricLocationRaw = POINT{0, 0};
  pointer.dwTime = 0;
  pointer.historyCount = 0;
  pointer.InputData = 0;
  pointer.dwKeyStates = 0;
  pointer.PerformanceCount = performance_count;
  pointer.ButtonChangeType = static_cast<POINTER_BUTTON_CHANGE_TYPE>(record.button_change_type);
  pen.penFlags = record.pen_flags;
  pen.penMask = record.pen_mask;
  pen.pressure = record.pressure;
  pen.rotation = record.rotation;
  pen.tiltX = record.tilt_x;
  pen.tiltY = record.tilt_y;
  return info;
}

}  // namespace tamrin
