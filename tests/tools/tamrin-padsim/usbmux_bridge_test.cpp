#include "tools/tamrin-padsim/usbmux_bridge.hpp"

#include <gtest/gtest.h>

#include <array>
#include <asio.hpp>
#include <atomic>
#include <cstddef>
#include <future>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

#include "core/usb/usbmux/connect_interpreter.hpp"
#include "core/usb/usbmux/listen_interpreter.hpp"
#include "core/usb/usbmux/usbmux_request.hpp"

namespace tamrin::padsim {
namespace {

using Socket = asio::ip::tcp::socket;

// The stand-in's I/O context on a thread of its own, stopped and joined however the test ends.
struct Runner {
  explicit Runner(asio::io_context& io) : io(io), thread([&io] { io.run(); }) {}
  ~Runner() {
    io.stop();
    thread.join();
  }
  asio::io_context& io;
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::thread thread;
};

// One read's bytes; nothing once the stream has ended.
std::optional<Bytes> read_some(Socket& socket) {
  std::array<std::uint8_t, 4096> buffer{};
  asio::error_code error;
  const std::size_t n = socket.read_some(asio::buffer(buffer), error);
  if (error)
    return std::nullopt;
  return Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
}

// A listener hears of the iPad only while it is plugged in, and a Connect to it finds a device
// only then; the stand-in answers both either way.
TEST(UsbmuxBridge, ReportsTheIpadOnlyWhilePluggedIn) {
  for (const bool plugged : {true, false}) {
    SCOPED_TRACE(plugged ? "plugged" : "unplugged");
    asio::io_context io;
    std::atomic<int> streams{0};
    auto bridge = UsbmuxBridge::open(io, 0, [&](Socket, Bytes) { ++streams; }).value();
    if (!plugged)
      bridge->unplug();
    const Runner runner(io);

    asio::io_context client_io;
    const asio::ip::tcp::endpoint address(asio::ip::address_v4::loopback(), bridge->port());
    Socket listening(client_io);
    listening.connect(address);
    asio::write(listening, asio::buffer(build_listen(kUsbClientVersion, kUsbProgName)));
    ListenInterpreter listen;
    std::vector<ListenEvent> heard;
    const auto hear = [&](const Bytes& bytes) {
      for (ListenEvent& event : listen.push(bytes))
        heard.push_back(std::move(event));
    };
    while (heard.empty()) {
      const std::optional<Bytes> bytes = read_some(listening);
      ASSERT_TRUE(bytes) << "the stand-in did not answer Listen";
      hear(*bytes);
    }

    Socket connecting(client_io);
    connecting.connect(address);
    asio::write(connecting, asio::buffer(build_connect(kBridgedDeviceId, kIpadPort,
                                                       kUsbClientVersion, kUsbProgName)));
    ConnectInterpreter connect(0);
    std::optional<ConnectOutcome> outcome;
    while (!outcome) {
      const std::optional<Bytes> bytes = read_some(connecting);
      ASSERT_TRUE(bytes) << "the stand-in did not answer Connect";
      outcome = connect.push(*bytes);
    }

    // Closing ends the listen connection, so everything said on it can be read to the end.
    std::promise<void> closed;
    asio::post(io, [&] {
      bridge->close();
      closed.set_value();
    });
    closed.get_future().wait();
    while (const std::optional<Bytes> bytes = read_some(listening))
      hear(*bytes);

    ASSERT_FALSE(heard.empty());
    EXPECT_TRUE(std::holds_alternative<ListenEvent::Accepted>(heard.front().value));
    if (plugged) {
      ASSERT_EQ(heard.size(), 2u);
      const auto* attached = std::get_if<ListenEvent::Attached>(&heard[1].value);
      ASSERT_NE(attached, nullptr);
      EXPECT_EQ(attached->device.device_id, kBridgedDeviceId);
      EXPECT_TRUE(std::holds_alternative<ConnectOutcome::Opened>(outcome->value));
      EXPECT_EQ(streams, 1);
    } else {
      EXPECT_EQ(heard.size(), 1u);
      EXPECT_EQ(*outcome,
                (ConnectOutcome{ConnectOutcome::Failed{"usbmuxd Connect failed: BadDevice"}}));
      EXPECT_EQ(streams, 0);
    }
  }
}

}  // namespace
}  // namespace tamrin::padsim
