#pragma once

#include <asio.hpp>
#include <memory>

#include "connector/host/host.hpp"
#include "core/crypto/link_identity.hpp"
#include "core/trust/shared_trust_state.hpp"
#include "usb/usb_config.hpp"
#include "usb/usb_links.hpp"

namespace tamrin {

// Starts the cable links on `io` for `host`: their sessions prove the connector with `identity`
// and judge iPads by `trust`, report to the host, and the host answers them through the returned
// links. They run until stopped (UsbLinks::stop); the host then lets go of them
// (attach_cable_links(nullptr)).
std::shared_ptr<UsbLinks> start_host_usb(asio::io_context& io, UsbConfig config,
                                         const std::shared_ptr<Host>& host,
                                         std::shared_ptr<const LinkIdentity> identity,
                                         std::shared_ptr<SharedTrustState> trust);

}  // namespace tamrin
