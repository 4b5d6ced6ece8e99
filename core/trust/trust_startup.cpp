#include "core/trust/trust_startup.hpp"

#include <fmt/format.h>

namespace tamrin {

TrustStartup open_trust_state_or_start_empty(const std::shared_ptr<TrustStore>& store) {
  auto opened = TrustState::open(store);
  if (opened)
    return {std::nullopt, std::move(opened)};
  std::string warning =
      fmt::format("paired iPads unreadable ({}); starting with none", display_text(opened.error()));
  auto cleared = store->clear();
  if (!cleared)
    return {std::move(warning), Err{cleared.error()}};
  return {std::move(warning), TrustState::open(store)};
}

}  // namespace tamrin
