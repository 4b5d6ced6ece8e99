#include "connector/headless/headless.hpp"

#include <chrono>
#include <future>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "connector/host/host_tasks.hpp"
#include "connector/host_clock.hpp"
#include "connector/log.hpp"
#include "quic/listener.hpp"

namespace tamrin {

asio::ip::udp::endpoint listening_address(const HeadlessOptions& options) {
  const asio::ip::address_v4 address =
      options.loopback ? asio::ip::address_v4::loopback() : asio::ip::address_v4::any();
  return {address, options.port};
}

Result<void, HeadlessFailure> run_headless(Runtime& runtime, const HeadlessOptions& options,
                                           std::shared_ptr<const LinkIdentity> identity,
                                           std::shared_ptr<SharedTrustState> trust,
                                           std::shared_ptr<Host> host, std::ostream& out) {
  host->attach_trust(trust);
  auto listening =
      Listener::listen(runtime.links(), listening_address(options), identity, trust, host,
                       ListenerConfig{.clock = host_clock_now, .log = log_write});
  if (!listening.ok())
    return Err{HeadlessFailure{"listen", listening.error().text}};
  std::shared_ptr<Listener> listener = std::move(listening).value();
  host->attach_links(listener);

  const OfferOpened offer = trust->with([&](TrustState& state) {
    return state.open_offer(identity->fingerprint, options.name, host_clock_now());
  });

  const auto bound = listener->local_address();
  if (!bound.ok())
    return Err{HeadlessFailure{"addr", bound.error().text}};
  log_write(LogLevel::Info, fmt::format("listening on UDP {} as {}", bound->port(),
                                        short_text(identity->fingerprint)));

  // Flushed at once: a tester reading the pipe needs these before any iPad can connect.
  out << "port=" << bound->port() << '\n'
      << "fingerprint=" << full_text(identity->fingerprint) << '\n'
      << "code=" << offer.code_text << '\n'
      << "qr=" << offer.offer_text << '\n'
      << std::flush;

  const auto tick = start_host_tick(runtime.tasks().get_executor(), host);
  const auto momentum = start_momentum_ticker(runtime.tasks().get_executor(), host);

  std::this_thread::sleep_for(std::chrono::seconds(options.seconds));

  tick->stop();
  momentum->stop();
  host->release_all("connector stopping");

  std::promise<void> closed;
  listener->shutdown([&closed] { closed.set_value(); });
  closed.get_future().wait();
  // The listener holds the host; letting go here ends the cycle between them.
  host->attach_links(nullptr);
  return {};
}

}  // namespace tamrin
