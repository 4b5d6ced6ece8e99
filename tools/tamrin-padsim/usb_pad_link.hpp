#pragma once

#include <array>
#include <asio.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/bytes.hpp"
#include "core/frames/pen_sample.hpp"
#include "core/usb/auth/usb_auth_session.hpp"
#include "core/usb/link/usb_stream_frame.hpp"
#include "tools/tamrin-padsim/exit_status.hpp"
#include "tools/tamrin-padsim/identity_file.hpp"
#include "tools/tamrin-padsim/options.hpp"
#include "tools/tamrin-padsim/usb_frame_writer.hpp"
#include "tools/tamrin-padsim/usb_secrets_dump.hpp"

namespace tamrin::padsim {

// The simulated iPad on the USB cable: over the stream usbmuxd bridged to it, it greets with the
// iPad's hello (role 1), authenticates with the connector (role 2), exchanges verdicts, and once
// both are 0 runs the same plan as over Wi-Fi, every front-app frame and pen sample in a sealed
// record. With cable pairing it first sends verdict 1 and shows the cable code, then confirms.
class UsbPadLink {
 public:
  using LineSink = std::function<void(const std::string&)>;

  UsbPadLink(asio::io_context& io, const Options& options, const PadIdentity& identity,
             LineSink lines, std::function<void(ExitStatus)> done);

  // The bridged stream and the bytes that already followed the Connect request.
  void start(asio::ip::tcp::socket socket, const Bytes& leftover);
  // Ends the run unless a stream came: usbmuxd was never asked for the iPad.
  void give_up(const std::string& reason);
  // usbmuxd went away under the stream: it is closed and the link ends.
  void cut();
  // Called once both verdicts are 0, before the plan starts.
  void on_established(std::function<void()> handler) { on_established_ = std::move(handler); }

  // For a program that sends over the established link itself, as the cable benchmark does
  // while the plan holds the link: `payload` in a sealed record, and the frames not yet written.
  void send_sealed(ByteView payload);
  std::size_t frames_queued() const { return writer_ ? writer_->queued() : 0; }

 private:
  void read();
  void on_bytes(ByteView bytes);
  void on_frame(const Bytes& payload);
  void on_auth_outputs(std::vector<UsbAuthOutput> outputs);
  void send_frame(ByteView payload);
  void plan_actions();
  void next_action();
  void after(std::chrono::nanoseconds delay, std::function<void()> then);
  void draw_sample(std::size_t index);
  void end(ExitStatus status);

  asio::io_context& io_;
  const Options& options_;
  const PadIdentity& identity_;
  LineSink lines_;
  std::function<void(ExitStatus)> done_;
  std::function<void()> on_established_;
  std::optional<asio::ip::tcp::socket> socket_;
  std::optional<UsbFrameWriter> writer_;
  asio::steady_timer timer_;
  std::array<std::uint8_t, 4096> buffer_{};
  UsbFrameSplitter splitter_;
  std::optional<UsbAuthSession> session_;
  std::optional<UsbSecretsDump> dump_;
  bool hello_seen_ = false;
  bool established_ = false;
  bool finished_ = false;
  std::deque<std::function<void()>> actions_;
  std::vector<PenSample> samples_;
  std::chrono::steady_clock::time_point pen_start_;
  std::uint16_t next_chunk_ = 1;
};

}  // namespace tamrin::padsim
