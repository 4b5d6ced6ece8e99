#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/trust/trust_state.hpp"

namespace tamrin {

// The trust state behind its one lock, shared by the network tasks, the host and the tray.
// Each call runs one short step under the lock, store writes included, so nobody sees a book that
// differs from the stored one.
class SharedTrustState {
 public:
  explicit SharedTrustState(TrustState state) : state_(std::move(state)) {}

  // Runs `step` on the state under the lock. The result is returned by value, so no reference
  // into the state outlives the lock.
  template <class Step>
  std::decay_t<std::invoke_result_t<Step, TrustState&>> with(Step&& step) {
    std::lock_guard lock(mutex_);
    return std::invoke(std::forward<Step>(step), state_);
  }

  // The same, but only when nobody holds the lock; nothing otherwise. For a periodic reader on a
  // worker that must not wait behind a credential store's write.
  template <class Step>
  std::optional<std::decay_t<std::invoke_result_t<Step, TrustState&>>> try_with(Step&& step) {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock())
      return std::nullopt;
    return std::invoke(std::forward<Step>(step), state_);
  }

 private:
  std::mutex mutex_;
  TrustState state_;
};

}  // namespace tamrin
