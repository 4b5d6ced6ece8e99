#pragma once

#include <asio.hpp>
#include <memory>

#include "connector/platform/pace_timer.hpp"

namespace tamrin {

// A waitable timer created with CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, waited on through the
// runtime; nothing where the system has none (before Windows 10 1803).
std::unique_ptr<PaceTimer> make_high_resolution_pace_timer(asio::any_io_executor executor);

}  // namespace tamrin
