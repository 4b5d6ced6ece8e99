#include "connector/host/host_usb_start.hpp"

#include <utility>

#include "connector/log.hpp"

namespace tamrin {

std::shared_ptr<UsbLinks> start_host_usb(asio::io_context& io, UsbConfig config,
                                         const std::shared_ptr<Host>& host,
                                         std::shared_ptr<const LinkIdentity> identity,
                                         std::shared_ptr<SharedTrustState> trust) {
  host->attach_identity(identity);
  // The times the links report are compared with the host's own.
  config.clock = host->clock();
  UsbSessionsSetup setup;
  setup.identity = std::move(identity);
  setup.trust = std::move(trust);
  setup.port = host;
  setup.log = log_write;
  auto links = std::make_shared<UsbLinks>(io, config, std::move(setup));
  host->attach_cable_links(links);
  links->start(std::move(config));
  return links;
}

}  // namespace tamrin
