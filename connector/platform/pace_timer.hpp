#pragma once

#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace tamrin {

// How closely a task's waits must end when asked. Windows ends ordinary waits on its system tick
// (15.6 ms unless some program raised the resolution), which would turn the momentum ticker's
// 1/120 s pace into about 64 Hz and the typing pace's 16 ms into 31 ms.
enum class TimerPrecision : std::uint8_t { Ordinary, Fine };

// A one-shot timer whose handler runs on the executor it was made with.
class PaceTimer {
 public:
  using Handler = std::function<void(const asio::error_code&)>;

  virtual ~PaceTimer() = default;
  // Calls `done` once `delay` has passed. Waiting again or cancel() ends a wait still armed,
  // whose handler then gets asio::error::operation_aborted; a wait that has already ended keeps
  // its result, and its handler may still be on its way.
  virtual void wait(std::chrono::nanoseconds delay, Handler done) = 0;
  virtual void cancel() = 0;
};

// The ordinary timer of the asynchronous runtime, for every platform.
std::unique_ptr<PaceTimer> make_steady_pace_timer(asio::any_io_executor executor);

// Fine asks the system for a high-resolution timer and falls back to the ordinary one where there
// is none; it never raises the resolution of the whole system, which would cost every program's
// battery. Defined by the platform layer.
std::unique_ptr<PaceTimer> make_pace_timer(asio::any_io_executor executor,
                                           TimerPrecision precision);

}  // namespace tamrin
