#include "connector/tray/tray_app.hpp"

#include <fmt/format.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <utility>

#include "connector/entry_ink.hpp"
#include "connector/host/host.hpp"
#include "connector/host/host_tasks.hpp"
#include "connector/host/host_usb_start.hpp"
#include "connector/host_clock.hpp"
#include "connector/log.hpp"
#include "connector/runtime.hpp"
#include "connector/tray/advertisement_slot.hpp"
#include "connector/tray/counting_ink.hpp"
#include "connector/tray/desktop_watch.hpp"
#include "connector/tray/reach_watch.hpp"
#include "connector/tray/tray_commands.hpp"
#include "connector/tray/typing_task.hpp"
#include "core/crypto/link_identity.hpp"
#include "core/trust/credential_trust_store.hpp"
#include "core/trust/trust_startup.hpp"
#include "quic/listener.hpp"

namespace tamrin {
namespace {

// The iPads look for the connector on this UDP port.
constexpr std::uint16_t kTrayPort = 47282;

// A start-up failure: the log keeps the line, the user sees it, and the process ends with
// status 1 without cleaning up (other threads may already run).
[[noreturn]] void stop_starting(TrayPlatform& platform, std::string_view text) {
  log_write(LogLevel::Warning, text);
  platform.show_start_failure(text);
  exit_after_fatal();
}

// The runtime's tasks; stopped before the runtime.
struct TrayTasks {
  std::shared_ptr<RepeatingTask> tick;
  std::shared_ptr<RepeatingTask> typing;
  std::shared_ptr<RepeatingTask> momentum;
  std::shared_ptr<RepeatingTask> watch;

  void stop() {
    for (auto* task : {&tick, &typing, &momentum, &watch}) {
      if (*task)
        (*task)->stop();
    }
  }
};

}  // namespace

int run_tray_app(TrayPlatform& platform) {
  log_init(platform.log_file());
  // Before anything reads the credentials or binds the port: a second copy would fight the first
  // over both.
  const auto claim = platform.claim_single_copy();
  if (!claim)
    log_write(LogLevel::Warning, fmt::format("single copy: {}", claim.error()));
  else if (*claim == CopyClaim::AlreadyRunning)
    stop_starting(platform, kAlreadyRunningText);
  const std::string display_name = computer_display_name(platform.computer_name());

  auto identity = load_or_create_identity(platform.credential_vault(), display_name);
  if (!identity)
    stop_starting(platform,
                  fmt::format("link identity unavailable: {}", display_text(identity.error())));
  auto shared_identity = std::make_shared<const LinkIdentity>(std::move(identity).value());

  TrustStartup trust_start = open_trust_state_or_start_empty(
      std::make_shared<CredentialTrustStore>(platform.credential_vault()));
  if (trust_start.warning)
    log_write(LogLevel::Warning, *trust_start.warning);
  if (!trust_start.state)
    stop_starting(platform,
                  fmt::format("trust store: {}", display_text(trust_start.state.error())));
  auto trust = std::make_shared<SharedTrustState>(std::move(trust_start.state).value());

  // The screen is read before the pen is made, because the pen sink is built for that screen.
  CountingInk counting_ink;
  InkPlatform& ink_platform = platform.ink() != nullptr ? *platform.ink() : counting_ink;
  auto ink = start_ink(ink_platform, recording_pen_from_environment());
  if (!ink)
    stop_starting(platform, ink.error().text);
  auto host = std::make_shared<Host>(HostConfig{}, std::move(ink->sink));
  host->attach_trust(trust);

  auto runtime = Runtime::start();
  if (!runtime)
    stop_starting(platform, fmt::format("runtime: {}", runtime.error().text));
  // The links on one worker, the host's periodic tasks and the tray's posts on the other.
  asio::io_context& io = (*runtime)->links();
  asio::io_context& tasks_io = (*runtime)->tasks();

  auto listening =
      Listener::listen_on_every_address(io, kTrayPort, shared_identity, trust, host,
                                        ListenerConfig{.clock = host_clock_now, .log = log_write});
  if (!listening)
    stop_starting(platform, fmt::format("QUIC listener: {}", listening.error().text));
  std::shared_ptr<Listener> listener = std::move(listening).value();
  host->attach_links(listener);
  const auto bound = listener->local_address();
  const std::uint16_t port = bound ? bound->port() : kTrayPort;
  log_write(LogLevel::Info, fmt::format("listening on UDP {} as {}", port,
                                        short_text(shared_identity->fingerprint)));

  // The cable links' sessions run beside the USB link manager and report into the host.
  UsbConfig usb_config;
  UsbmuxdChoice usbmuxd = platform.usbmuxd_address();
  if (usbmuxd.warning)
    log_write(LogLevel::Warning, *usbmuxd.warning);
  usb_config.usbmuxd_addr = std::move(usbmuxd.address);
  std::shared_ptr<UsbLinks> cable_links =
      start_host_usb(io, std::move(usb_config), host, shared_identity, trust);

  auto advertising =
      std::make_unique<AdvertisementKeeper>(platform.service_advertiser(), display_name, port);
  // Dropped before the keeper, so that no change arrives while it goes. The keeper's settling
  // wait makes a burst of additions and deletions one new registration.
  std::unique_ptr<AddressWatch> address_watch =
      platform.watch_addresses([keeper = advertising.get()](AddressChange change) {
        if (changes_address_set(change))
          keeper->network_changed();
      });

  auto asleep = std::make_shared<std::atomic<bool>>(false);
  TrayTasks tasks;
  tasks.tick = start_host_tick(tasks_io.get_executor(), host);
  tasks.typing = start_typing_task(tasks_io.get_executor(), host, platform.desktop_probe());
  tasks.momentum = start_momentum_ticker(tasks_io.get_executor(), host);
  tasks.watch =
      start_desktop_watch(tasks_io.get_executor(), host, platform.desktop_probe(), asleep);

  auto tray = platform.create_tray(display_name);
  if (!tray) {
    log_write(LogLevel::Warning, fmt::format("tray: {}", tray.error().text));
  } else {
    host->set_wake((*tray)->waker());
    const TrayContext context{
        host,
        trust,
        shared_identity,
        display_name,
        [listener](std::uint64_t connection, AllowVerdict verdict) {
          listener->send_allow_verdict(connection, std::move(verdict));
        },
        &ink_platform,
        asleep,
        tasks_io.get_executor(),
        host_clock_now,
        [watch = std::make_shared<ReachWatch>(
             tasks_io.get_executor(), [listener] { return listener->quic_packets_received(); },
             port, [](const std::string& line) { log_write(LogLevel::Info, line); })] {
          watch->shown();
        },
        [keeper = advertising.get()] { keeper->network_changed(); },
    };
    (*tray)->install_handler(
        [&context](TrayCommand command) { return handle_tray_command(context, command); });
    (*tray)->run();
    host->set_wake({});
  }

  host->release_all(kStoppingReason);
  std::promise<void> closed;
  listener->shutdown([&closed] { closed.set_value(); });
  closed.get_future().wait();
  tasks.stop();
  // The listener and the cable links hold the host; letting go here ends the cycles.
  cable_links->stop();
  host->attach_links(nullptr);
  host->attach_cable_links(nullptr);
  address_watch.reset();
  advertising.reset();
  (*runtime)->stop();
  return 0;
}

}  // namespace tamrin
