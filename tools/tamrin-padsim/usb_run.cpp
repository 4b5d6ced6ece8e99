#include "tools/tamrin-padsim/usb_run.hpp"

#include <asio.hpp>
#include <chrono>
#include <optional>
#include <utility>

#include "tools/tamrin-padsim/usb_pad_link.hpp"
#include "tools/tamrin-padsim/usbmux_bridge.hpp"

namespace tamrin::padsim {

ExitStatus run_usb(const Options& options, const PadIdentity& identity,
                   const std::function<void(const std::string&)>& lines) {
  asio::io_context io;
  std::optional<ExitStatus> outcome;
  std::unique_ptr<UsbmuxBridge> bridge;
  asio::steady_timer wait(io);
  UsbPadLink link(io, options, identity, lines, [&](ExitStatus status) {
    outcome = status;
    // The run is over: nothing more is served or waited for, so the I/O context runs out of
    // work.
    wait.cancel();
    if (bridge)
      bridge->close();
  });
  auto opened = UsbmuxBridge::open(io, options.usbmuxd_port,
                                   [&link](asio::ip::tcp::socket socket, Bytes leftover) {
                                     link.start(std::move(socket), leftover);
                                   });
  if (!opened) {
    lines("usb-failed reason=" + opened.error());
    return ExitStatus::ConnectFailed;
  }
  bridge = std::move(opened).value();
  lines("usbmuxd port=" + std::to_string(bridge->port()));

  wait.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(options.usb_wait_seconds)));
  wait.async_wait([&](const asio::error_code& error) {
    if (!error)
      link.give_up("the connector did not connect");
  });
  io.run();
  return outcome.value_or(ExitStatus::ConnectFailed);
}

}  // namespace tamrin::padsim
