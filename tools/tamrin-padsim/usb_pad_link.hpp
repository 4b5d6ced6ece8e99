#pragma once

#include <array>
#include <asio.hpp>
#include <cstddef>
#include <cstdint>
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
#include "tools/tamrin-padsim/pad_plan.hpp"
#include "tools/tamrin-padsim/usb_frame_writer.hpp"
#include "tools/tamrin-padsim/usb_secrets_dump.hpp"

namespace tamrin::padsim {

// The simulated iPad on the USB cable: over the stream usbmuxd bridged to it, it greets with the
// iPad's hello (role 1), authenticates with the connector (role 2), exchanges verdicts, and once
// both are 0 runs the same plan as over Wi-Fi, every front-app frame and pen sample in a sealed
// record. With cable pairing it first sends verdict 1 and shows the cable code, then confirms.
class UsbPadLink : private PlanPort {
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
  void write_frame(ByteView payload);
  void end(ExitStatus status);

  // The plan's port: commands and pen samples each in a sealed record.
  void send_frame(const Bytes& frame) override;
  void send_pen_sample(std::size_t index, const PenSample& sample) override;
  void end_drawing(std::size_t samples) override;
  void finish() override;

  asio::io_context& io_;
  const Options& options_;
  const PadIdentity& identity_;
  LineSink lines_;
  std::function<void(ExitStatus)> done_;
  std::function<void()> on_established_;
  std::optional<asio::ip::tcp::socket> socket_;
  std::optional<UsbFrameWriter> writer_;
  PadPlan plan_;
  std::array<std::uint8_t, 4096> buffer_{};
  UsbFrameSplitter splitter_;
  std::optional<UsbAuthSession> session_;
  std::optional<UsbSecretsDump> dump_;
  bool hello_seen_ = false;
  bool established_ = false;
  bool finished_ = false;
};

}  // namespace tamrin::padsim
