/*
 * Opens the usbmuxd bridge on a port the kernel chooses. When the bridge hands over a stream, it
 * either runs the simulated iPad's link and starts the pacer once the link is established, or
 * starts the pacer at once on a bare frame writer. The pacer's end, the link's exit and a write
 * error all call finish(), which sets the finished promise once.
 */
#include "bench/usb/usb_pen_sender.hpp"

#include <string>
#include <utility>

#include "core/crypto/random.hpp"
#include "core/usb/auth/sealed_record.hpp"

namespace tamrin::bench {
namespace {

// Long enough to outlast any run: the link is held for the pacer, not ended by the plan.
constexpr double kHoldSeconds = 3600;

}  // namespace

UsbPenSender::UsbPenSender(asio::io_context& io, const padsim::PadIdentity& ipad, PenSendPlan plan)
    : io_(io), ipad_(ipad), plan_(plan), pacer_(io, plan) {
  fill_random(bare_key_);
  options_.usb = true;
  options_.name = "Bench iPad";
  options_.hold_seconds = kHoldSeconds;
  bridge_ = padsim::UsbmuxBridge::open(io, 0, [this](asio::ip::tcp::socket socket, Bytes leftover) {
              on_stream(std::move(socket), leftover);
            }).value();
}

void UsbPenSender::on_stream(asio::ip::tcp::socket socket, const Bytes& leftover) {
  if (plan_.speak_link) {
    link_.emplace(
        io_, options_, ipad_, [](const std::string&) {}, [this](padsim::ExitStatus) { finish(); });
    link_->on_established([this] {
      pacer_.start(PacedLink{[this](const PenSampleBytes& sample, std::uint64_t) {
                               link_->send_sealed(sample);
                             },
                             [this] { return link_->frames_queued(); }},
                   [this] { finish(); });
    });
    link_->start(std::move(socket), leftover);
    return;
  }
  bare_socket_.emplace(std::move(socket));
  asio::error_code ignored;
  bare_socket_->set_option(asio::ip::tcp::no_delay(true), ignored);
  bare_writer_.emplace(*bare_socket_, [this](const asio::error_code&) { finish(); });
  pacer_.start(PacedLink{[this](const PenSampleBytes& sample, std::uint64_t) {
                           // Bare records are sealed with the random key under sequence numbers
                           // counting from 0, one per sample.
                           bare_writer_->send(seal_record(bare_key_, bare_sequence_++, sample));
                         },
                         [this] { return bare_writer_->queued(); }},
               [this] { finish(); });
}

void UsbPenSender::finish() {
  // A promise can be set only once, so later calls from the other ends return here.
  if (done_) {
    return;
  }
  done_ = true;
  finished_.set_value();
}

}  // namespace tamrin::bench
