#pragma once

#include <asio.hpp>
#include <cstdint>
#include <future>
#include <memory>

#include "bench/pen_pacer.hpp"
#include "core/crypto/link_identity.hpp"
#include "core/wire/record_assembler.hpp"
#include "tools/tamrin-padsim/pen_stream.hpp"
#include "tools/tamrin-padsim/quic_client.hpp"

namespace tamrin::bench {

// A simulated iPad over QUIC that sends pen samples on a plan, one v2 datagram each. Without the
// link protocol it is usable once the handshake is confirmed (the bare server speaks none).
class PenSender : public padsim::QuicClientEvents {
 public:
  PenSender(asio::io_context& io, PenSendPlan plan);

  void start(const LinkIdentity& own, std::uint16_t port);
  std::future<void> finished() { return finished_.get_future(); }
  const PenSendLog& log() const { return pacer_.log(); }

  void on_confirmed() override;
  void on_stream_data(std::int64_t, ByteView data, bool) override;
  void on_datagram(ByteView) override {}
  void on_closed(const padsim::QuicEnd&) override { finished_.set_value(); }

  std::uint64_t started = 0;
  // How many datagrams the client put on the wire (it drops what the connection cannot take).
  std::uint64_t on_wire = 0;

 private:
  void ready();
  void finish();

  asio::io_context& io_;
  const PenSendPlan plan_;
  asio::steady_timer timer_;
  std::unique_ptr<padsim::QuicClient> client_;
  std::int64_t stream_ = -1;
  RecordAssembler records_;
  padsim::PenStream pen_stream_{padsim::DatagramForm::V2};
  PenPacer pacer_;
  std::promise<void> finished_;
};

}  // namespace tamrin::bench
