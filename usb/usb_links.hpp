#pragma once

#include <asio.hpp>
#include <cstdint>
#include <memory>
#include <optional>

#include "core/link/link_port.hpp"
#include "usb/usb_command_queue.hpp"
#include "usb/usb_config.hpp"
#include "usb/usb_sessions.hpp"

namespace tamrin {

// The cable links: the USB link manager and the links' sessions on one strand, reporting to the
// host through its link port. The host answers and ends cable links through this sender, whose
// calls return at once and are carried out on that strand in the order they were made.
class UsbLinks final : public LinkSender, public std::enable_shared_from_this<UsbLinks> {
 public:
  // `setup` says who the sessions report to; their clock and commands are the ones of `config`
  // and of the manager. Nothing runs before start().
  UsbLinks(asio::io_context& io, const UsbConfig& config, UsbSessionsSetup setup);

  // LinkSender; keys of Wi-Fi sessions are ignored.
  void send_command(const LinkKey& link, Bytes payload) override;
  void close(const LinkKey& link, GoodbyeReason reason) override;
  void try_again() override;

  // Starts the manager on the strand, so that no event can reach the sessions before the
  // manager's handle is in place; its first listen attempt is made at once. Once, after the host
  // has this sender, so that no answer to the first events goes nowhere.
  void start(UsbConfig config);
  // The manager stops and the links' timers with it; callable from any thread.
  void stop();

 private:
  void on_event(const UsbEvent& event);
  bool queue(UsbCommand command);
  // The sessions' timers run while any link is open, at the host tick's pace.
  void arm_advance();
  template <typename Call>
  void on_strand(Call call);

  asio::strand<asio::io_context::executor_type> strand_;
  asio::steady_timer timer_;
  // Strand only, from here on.
  UsbSessions sessions_;
  std::optional<UsbCommandSender> manager_;
  bool advancing_ = false;
  bool stopped_ = false;
};

}  // namespace tamrin
