#include "bench/usb/bare_reader.hpp"

#include <sys/socket.h>

#include <array>
#include <optional>
#include <variant>

#include "core/usb/link/usb_stream_frame.hpp"
#include "core/usb/usbmux/connect_interpreter.hpp"
#include "core/usb/usbmux/usbmux_request.hpp"
#include "tools/tamrin-padsim/quic_client.hpp"
#include "tools/tamrin-padsim/usbmux_bridge.hpp"

namespace tamrin::bench {
namespace {

// Where the sample number sits in a frame's payload: after the record's sequence number and the
// sample's magic.
constexpr std::size_t kNumberAt = 8;

}  // namespace

// thread_ is the last member, so io_, socket_, arrivals_ and reached_ exist before run() starts on
// it.
BareReader::BareReader(std::uint16_t usbmuxd_port, std::size_t capacity)
    : arrivals_(capacity, 0), thread_([this, usbmuxd_port] { run(usbmuxd_port); }) {}

BareReader::~BareReader() {
  stop();
}

void BareReader::stop() {
  // Ends the blocking read on the reader's thread; closing the socket under it would race.
  ::shutdown(socket_.native_handle(), SHUT_RDWR);
  if (thread_.joinable()) {
    thread_.join();
  }
}

void BareReader::run(std::uint16_t usbmuxd_port) {
  asio::error_code error;
  socket_.connect({asio::ip::address_v4::loopback(), usbmuxd_port}, error);
  if (error) {
    return;
  }
  socket_.set_option(asio::ip::tcp::no_delay(true), error);
  asio::write(socket_,
              asio::buffer(build_connect(padsim::kBridgedDeviceId, kIpadPort, kUsbClientVersion,
                                         kUsbProgName)),
              error);
  // No bytes reach the frame splitter until the connect reply is complete; any outcome other than
  // Opened ends the thread.
  ConnectInterpreter connect(0);
  UsbFrameSplitter frames;
  std::array<std::uint8_t, 4096> buffer{};
  bool open = false;
  while (!error) {
    const std::size_t n = socket_.read_some(asio::buffer(buffer), error);
    if (error) {
      return;
    }
    // One timestamp covers the whole read, so frames that arrive together share it.
    const std::uint64_t now = padsim::monotonic_now();
    ByteView bytes(buffer.data(), n);
    Bytes stream_start;
    if (!open) {
      const std::optional<ConnectOutcome> outcome = connect.push(bytes);
      if (!outcome) {
        continue;
      }
      const auto* opened = std::get_if<ConnectOutcome::Opened>(&outcome->value);
      if (!opened) {
        return;
      }
      open = true;
      // Bytes that came after the connect reply in the same read are the start of the stream and
      // are split as frames.
      stream_start = opened->stream_start;
      bytes = stream_start;
    }
    UsbFrameSplitter::Output out = frames.push(bytes);
    for (const Bytes& payload : out.payloads) {
      take(payload, now);
    }
    if (!std::holds_alternative<std::monostate>(out.error)) {
      return;
    }
  }
}

void BareReader::take(const Bytes& payload, std::uint64_t now) {
  // A payload needs 12 bytes to hold the 4-byte little-endian number at offset 8: bytes 8..11 of
  // 07 01 00 00 give 263. Numbers beyond the vector are not stored but are still counted in
  // reached_.
  if (payload.size() < kNumberAt + 4) {
    return;
  }
  const std::uint32_t number = payload[kNumberAt] | payload[kNumberAt + 1] << 8 |
                               payload[kNumberAt + 2] << 16 |
                               static_cast<std::uint32_t>(payload[kNumberAt + 3]) << 24;
  if (number < arrivals_.size()) {
    arrivals_[number] = now;
  }
  reached_.fetch_add(1, std::memory_order_release);
}

}  // namespace tamrin::bench
