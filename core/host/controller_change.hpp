#pragma once

#include <cstdint>

#include "core/host/routing_context.hpp"
#include "core/receiver/link_key.hpp"

namespace tamrin {

// Claims control for pen or scroll input from `link`, before the input is routed; the routing
// itself takes the controller as given. Denied claims are counted and answer false.
// When control passes from another link (or from none), the pen is lifted, a running scroll is
// stopped and the new controller's pen mapping is installed. Whenever control is taken, also
// back by the same link after a quiet spell, keys held by another link are released. The release
// is noted as "controller changed".
bool claim_control(RoutingContext& context, const LinkKey& link, std::uint64_t now);

// Installs the pen mapping built from the link's display geometry (the default mapping when it
// sent none); deferred while the pen is in contact.
void install_mapping_for(RoutingContext& context, const LinkKey& link);

}  // namespace tamrin
