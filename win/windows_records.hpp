#pragma once

#include <windows.h>

#include <cstdint>

#include "core/winput/input_record.hpp"
#include "core/winput/pen_record.hpp"

namespace tamrin {

// The SendInput record for one of the sink's records; every field it does not name is zero.
INPUT windows_input(const InputRecord& record);

// The synthetic pen record: the pen record's fields, frame id `frame_id`, pointer id 0, the pixel
// location also as the raw location, the time stamp as the performance count, and zero for what
// the system fills itself (tick time, himetric locations, key states).
POINTER_TYPE_INFO pointer_type_info(const PenRecord& record, std::uint32_t frame_id,
                                    std::uint64_t performance_count);

}  // namespace tamrin
