#include "tools/tamrin-padsim/usb_run.hpp"

#include <asio.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "tools/tamrin-padsim/usb_pad_link.hpp"
#include "tools/tamrin-padsim/usbmux_bridge.hpp"

namespace tamrin::padsim {
namespace {

std::chrono::steady_clock::duration seconds(double value) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(value));
}

// usbmuxd with nothing on the cable, as on a computer whose iPad is unplugged: it answers every
// listener and reports no device until the wait is over.
ExitStatus serve_without_device(const Options& options,
                                const std::function<void(const std::string&)>& lines) {
  asio::io_context io;
  auto opened = UsbmuxBridge::open(io, options.usbmuxd_port, [](asio::ip::tcp::socket, Bytes) {});
  if (!opened) {
    lines("usb-failed reason=" + opened.error());
    return ExitStatus::ConnectFailed;
  }
  std::unique_ptr<UsbmuxBridge> bridge = std::move(opened).value();
  bridge->unplug();
  bridge->on_listen([&] { lines("usbmuxd listen"); });
  asio::steady_timer wait(io);
  wait.expires_after(seconds(options.usb_wait_seconds));
  wait.async_wait([&](const asio::error_code&) { bridge->close(); });
  lines("usbmuxd port=" + std::to_string(bridge->port()));
  io.run();
  lines("usbmuxd stopped");
  return ExitStatus::Success;
}

}  // namespace

ExitStatus run_usb(const Options& options, const PadIdentity& identity,
                   const std::function<void(const std::string&)>& lines) {
  if (options.no_device)
    return serve_without_device(options, lines);
  asio::io_context io;
  std::optional<ExitStatus> outcome;
  std::unique_ptr<UsbmuxBridge> bridge;
  asio::steady_timer wait(io);
  asio::steady_timer outage(io);
  // One link per stream; an old one stays until the run ends, as its handlers may still be queued.
  std::vector<std::unique_ptr<UsbPadLink>> links;
  // Whether the outage is still to come, and when it began.
  bool outage_due = options.usbmuxd_outage.has_value();
  std::optional<std::chrono::steady_clock::time_point> stopped_at;

  const auto finish = [&](ExitStatus status) {
    outcome = status;
    // The run is over: nothing more is served or waited for, so the I/O context runs out of
    // work.
    wait.cancel();
    outage.cancel();
    if (bridge)
      bridge->close();
  };
  const auto wait_for_stream = [&] {
    links.push_back(std::make_unique<UsbPadLink>(io, options, identity, lines,
                                                 [&finish, &outage_due](ExitStatus status) {
                                                   // A link cut by the outage is not the end.
                                                   if (!outage_due)
                                                     finish(status);
                                                 }));
    wait.expires_after(seconds(options.usb_wait_seconds));
    wait.async_wait([&, link = links.back().get()](const asio::error_code& error) {
      if (error)
        return;
      link->give_up("the connector did not connect");
      finish(ExitStatus::ConnectFailed);
    });
  };
  const auto restart = [&] {
    if (auto reopened = bridge->reopen(); !reopened) {
      lines("usb-failed reason=" + reopened.error());
      finish(ExitStatus::ConnectFailed);
      return;
    }
    lines("usbmuxd restarted");
    wait_for_stream();
  };
  const auto stop = [&] {
    lines("usbmuxd stopped");
    stopped_at = std::chrono::steady_clock::now();
    bridge->close();
    links.back()->cut();
    outage_due = false;
    outage.expires_after(seconds(options.usbmuxd_outage->for_seconds));
    outage.async_wait([&](const asio::error_code& error) {
      if (!error)
        restart();
    });
  };

  wait_for_stream();
  auto opened = UsbmuxBridge::open(
      io, options.usbmuxd_port, [&](asio::ip::tcp::socket socket, Bytes leftover) {
        wait.cancel();
        if (outage_due && !stopped_at) {
          // The outage comes while the iPad is at work on an established link.
          links.back()->on_established([&] {
            outage.expires_after(seconds(options.usbmuxd_outage->after_seconds));
            outage.async_wait([&](const asio::error_code& error) {
              if (!error)
                stop();
            });
          });
        }
        links.back()->start(std::move(socket), leftover);
      });
  if (!opened) {
    lines("usb-failed reason=" + opened.error());
    return ExitStatus::ConnectFailed;
  }
  bridge = std::move(opened).value();
  bridge->on_listen([&] {
    if (!stopped_at) {
      lines("usbmuxd listen");
      return;
    }
    const auto since = std::chrono::steady_clock::now() - *stopped_at;
    lines("usbmuxd listen after-stop-ms=" +
          std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(since).count()));
  });
  lines("usbmuxd port=" + std::to_string(bridge->port()));
  io.run();
  return outcome.value_or(ExitStatus::ConnectFailed);
}

}  // namespace tamrin::padsim
