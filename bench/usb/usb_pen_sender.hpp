#pragma once

#include <asio.hpp>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>

#include "bench/pen_pacer.hpp"
#include "core/bytes.hpp"
#include "tools/tamrin-padsim/identity_file.hpp"
#include "tools/tamrin-padsim/options.hpp"
#include "tools/tamrin-padsim/usb_frame_writer.hpp"
#include "tools/tamrin-padsim/usb_pad_link.hpp"
#include "tools/tamrin-padsim/usbmux_bridge.hpp"

namespace tamrin::bench {

// The simulated iPad on the cable: the simulated iPad's own usbmuxd stand-in with the iPad
// plugged in and, on the stream it bridges, pen samples on a plan. Speaking the link, the iPad is
// the simulated iPad's cable link: its hello, the authentication and the verdicts, then every
// sample in a sealed record while the link is held. Not speaking it, every sample goes out at
// once, sealed the same way under a key of its own that nobody checks, for the floor's bare
// reader: the same bytes and the same work on the iPad's side. Both write through the same frame
// writer. Runs on `io`; `ipad` must outlive it.
class UsbPenSender {
 public:
  UsbPenSender(asio::io_context& io, const padsim::PadIdentity& ipad, PenSendPlan plan);
  UsbPenSender(const UsbPenSender&) = delete;
  UsbPenSender& operator=(const UsbPenSender&) = delete;

  std::uint16_t usbmuxd_port() const { return bridge_->port(); }
  // Ready once the last sample is handed to the stream, or the link failed before.
  std::future<void> finished() { return finished_.get_future(); }
  const PenSendLog& log() const { return pacer_.log(); }

 private:
  void on_stream(asio::ip::tcp::socket socket, const Bytes& leftover);
  void finish();

  asio::io_context& io_;
  const padsim::PadIdentity& ipad_;
  const PenSendPlan plan_;
  // The link's options: it holds the link for the pacer and sends nothing of its own.
  padsim::Options options_;
  std::unique_ptr<padsim::UsbmuxBridge> bridge_;
  std::optional<padsim::UsbPadLink> link_;
  std::optional<asio::ip::tcp::socket> bare_socket_;
  std::optional<padsim::UsbFrameWriter> bare_writer_;
  Bytes bare_key_ = Bytes(32);
  std::uint32_t bare_sequence_ = 0;
  PenPacer pacer_;
  std::promise<void> finished_;
  bool done_ = false;
};

}  // namespace tamrin::bench
