#pragma once

#include <windows.h>

#include <cstdint>

#include "core/winput/input_record.hpp"
#include "core/winput/pen_record.hpp"

namespace tamrin {

// The SendInput record for one of the sink's records; every field it does not name is zero.
INPUT windows_input(const InputRecord& record);

// The synthetic pen record: the pen record's fields, frame id `frame_id`, pointer id 0, the pixel
// location also as the raw location, and zero for everything the system fills itself (time,
// himetric locations, key states, performance count).
POINTER_TYPE_INFO pointer_type_info(const PenRecord& record, std::uint32_t frame_id);

}  // namespace tamrin
