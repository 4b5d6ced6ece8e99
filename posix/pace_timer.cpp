#include <utility>

#include "connector/platform/pace_timer.hpp"

namespace tamrin {

// Linux timers end within microseconds of the asked time: the ordinary one is already fine.
std::unique_ptr<PaceTimer> make_pace_timer(asio::any_io_executor executor,
                                           TimerPrecision /*precision*/) {
  return make_steady_pace_timer(std::move(executor));
}

}  // namespace tamrin
