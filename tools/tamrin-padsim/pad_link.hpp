#pragma once

#include <asio.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/frames/front_app_frame.hpp"
#include "tools/tamrin-padsim/datagram_shaper.hpp"
#include "tools/tamrin-padsim/exit_status.hpp"
#include "tools/tamrin-padsim/identity_file.hpp"
#include "tools/tamrin-padsim/options.hpp"
#include "tools/tamrin-padsim/pad_plan.hpp"
#include "tools/tamrin-padsim/pad_session.hpp"
#include "tools/tamrin-padsim/pen_stream.hpp"
#include "tools/tamrin-padsim/quic_client.hpp"

namespace tamrin::padsim {

// One connection of the simulated iPad: it drives a PadSession over a QuicClient through the
// plan the options describe, prints what the connector answers, and reports the outcome once.
class PadLink : public QuicClientEvents, private PlanPort {
 public:
  // Receives each output line without its line feed.
  using LineSink = std::function<void(const std::string&)>;

  // `label` prefixes every line ("" or "conn=2 "). `ready` runs once, when the link is
  // established or has ended, whichever comes first; `done` once, with the outcome.
  PadLink(asio::io_context& io, const Options& options, const PadIdentity& identity,
          std::string label, LineSink lines, std::function<void()> ready,
          std::function<void(ExitStatus)> done);
  ~PadLink() override;

  void start();

 private:
  void on_confirmed() override;
  void on_stream_data(std::int64_t stream_id, ByteView data, bool fin) override;
  void on_datagram(ByteView data) override;
  void on_closed(const QuicEnd& end) override;

  // The plan's port: commands in Command records, pen samples in datagrams.
  void send_frame(const Bytes& frame) override;
  void begin_drawing() override;
  void send_pen_sample(std::size_t index, const PenSample& sample) override;
  void end_drawing(std::size_t samples) override;
  void finish() override;

  void print(const std::string& line);
  void carry_out(PadOutput out);
  void send_record(Result<Bytes, WireError> record);
  void start_ceremony_or_hello();
  void say_hello();
  void start_plan();
  void send_load(std::uint64_t index);
  void poll_session();
  void send_datagram(Bytes datagram);
  void hand_datagram(Bytes datagram);
  void print_loss_figures();
  void open_empty_streams();
  void say_goodbye();
  void wait_for_acknowledgement(int tries_left);
  // Closes the connection; the run ends with `status` once it is closed.
  void close_with(ExitStatus status);
  void end(ExitStatus status);
  void report_ready();

  asio::io_context& io_;
  const Options& options_;
  const PadIdentity& identity_;
  std::string label_;
  LineSink lines_;
  std::function<void()> ready_;
  std::function<void(ExitStatus)> done_;
  std::unique_ptr<QuicClient> client_;
  std::optional<PadSession> session_;
  std::int64_t control_stream_ = -1;
  PadPlan plan_;
  asio::steady_timer poll_timer_;
  asio::steady_timer handshake_timer_;
  std::optional<ExitStatus> status_;
  bool finished_ = false;
  bool goodbye_sent_ = false;

  // Pen and load.
  std::optional<PenStream> pen_stream_;
  std::optional<DatagramShaper> shaper_;
  std::chrono::steady_clock::time_point load_start_;
  std::uint64_t datagrams_ = 0;
  std::uint64_t transitions_ = 0;
  // By sequence number, from 1: whether a datagram that left carried the sample (as its own or
  // in its history), whether its own datagram left, and whether a PenTransition carried it.
  std::vector<bool> carried_;
  std::vector<bool> own_sent_;
  std::vector<bool> transition_sent_;
  std::uint64_t malformed_state_ = 0;
  std::uint64_t pings_ = 0;
};

}  // namespace tamrin::padsim
