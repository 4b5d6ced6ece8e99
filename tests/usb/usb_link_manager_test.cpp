// The USB link manager against the usbmuxd stand-in and a fake iPad on loopback.
#include "usb/usb_link_manager.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fake_usb_ipad.hpp"
#include "tests/support/usb_event_log.hpp"
#include "tests/support/usb_event_print.hpp"
#include "tests/support/usb_manager_threads.hpp"
#include "tests/support/usb_stream_bytes.hpp"
#include "tests/support/usbmux_bytes.hpp"
#include "tests/support/usbmuxd_standin.hpp"

namespace tamrin {
namespace {

constexpr std::uint32_t kDevice = 5;

// A payload whose content tells its place in a sequence.
Bytes numbered(std::uint32_t n, std::size_t size) {
  Bytes payload(size, 0xEE);
  for (std::size_t i = 0; i < 4 && i < size; ++i)
    payload[i] = static_cast<std::uint8_t>(n >> (8 * i));
  return payload;
}

class UsbLinkManagerTest : public ::testing::Test {
 protected:
  void TearDown() override { manager_.stop(); }

  // Events for which `keep` is false are not logged.
  void start(UsbConfig config = {}, std::function<bool(const UsbEvent&)> keep = nullptr) {
    config.usbmuxd_addr.value = standin_.address();
    standin_.set_ipad([this](std::shared_ptr<asio::ip::tcp::socket> socket, std::uint32_t) {
      ipads_.add(std::move(socket));
    });
    manager_.start(std::move(config), [this, keep = std::move(keep)](const UsbEvent& event) {
      if (!keep || keep(event))
        log_.add(event);
    });
  }

  bool send(UsbCommand command) { return manager_.sender->send(std::move(command)); }

  std::string unreachable() const {
    return "cannot reach usbmuxd at 127.0.0.1:" + std::to_string(standin_.address().port()) +
           ": Connection refused";
  }

  // Listening, the iPad attached and its link open.
  UsbLinkId open_link(std::size_t nth = 1) {
    const auto opened = log_.wait_for_nth<UsbEvent::Opened>(nth);
    EXPECT_TRUE(opened.has_value()) << "no link opened";
    return opened ? opened->id : UsbLinkId{};
  }

  UsbmuxdStandIn standin_;
  FakeIpadPark ipads_{usb_frame(usb_hello_payload())};
  UsbEventLog log_;
  UsbManagerThreads manager_;
};

TEST_F(UsbLinkManagerTest, AttachHelloFramesBothWaysAndDetach) {
  standin_.attach(kDevice, ipad_properties(std::to_string(kDevice)));
  start();
  ASSERT_TRUE(log_.wait_for(UsbEvent{UsbEvent::Listening{}}));
  const UsbLinkId id = open_link();
  EXPECT_EQ(id.device_id, kDevice);
  const auto attached = log_.wait_for_nth<UsbEvent::DeviceAttached>(1);
  ASSERT_TRUE(attached);
  EXPECT_EQ(attached->verdict, DeviceVerdict::Accept);
  EXPECT_EQ(attached->device.serial_number, "00008103-001");

  auto ipad = ipads_.wait(0);
  ASSERT_NE(ipad, nullptr);
  // Up: frames in one write and one split over two, a keep-alive between them.
  ipad->send(
      joined({usb_frame({1, 2, 3}), usb_frame(kUsbKeepAlivePayload), usb_frame({4}), {0x00}}));
  ipad->send(Bytes{0x02, 5, 6});
  ASSERT_TRUE(log_.wait_for(UsbEvent{UsbEvent::Payload{{5, 6}, id}}));
  std::vector<Bytes> payloads;
  for (const UsbEvent& event : log_.events())
    if (const auto* payload = std::get_if<UsbEvent::Payload>(&event.value))
      payloads.push_back(payload->payload);
  EXPECT_EQ(payloads, (std::vector<Bytes>{{1, 2, 3}, {4}, {5, 6}}));

  // Down: the hello first, then the payloads in order; keep-alives while idle.
  ASSERT_TRUE(send(UsbCommand{UsbCommand::Send{id, {Bytes{7}, Bytes(288, 8)}}}));
  ASSERT_TRUE(ipad->wait_for([](const Bytes& stream, bool) {
    std::size_t keepalives = 0;
    for (const Bytes& frame : split_usb_frames(stream))
      keepalives += frame == kUsbKeepAlivePayload ? 1 : 0;
    return keepalives >= 2;
  }));
  const Bytes stream = ipad->received();
  ASSERT_GE(stream.size(), 10u);
  EXPECT_EQ(Bytes(stream.begin(), stream.begin() + 10), kConnectorHelloFrame);
  std::vector<Bytes> down;
  for (const Bytes& frame : split_usb_frames(stream))
    if (frame != kUsbKeepAlivePayload)
      down.push_back(frame);
  EXPECT_EQ(down, (std::vector<Bytes>{usb_hello_payload(2, 2), {7}, Bytes(288, 8)}));

  standin_.detach(kDevice);
  ASSERT_TRUE(log_.wait_for(UsbEvent{UsbEvent::DeviceDetached{kDevice}}));
  const std::vector<UsbEvent> events = log_.events();
  const auto closed =
      std::find(events.begin(), events.end(), UsbEvent{UsbEvent::Closed{id, "cable detached"}});
  ASSERT_NE(closed, events.end());
  EXPECT_EQ(*(closed + 1), (UsbEvent{UsbEvent::DeviceDetached{kDevice}}));
  EXPECT_TRUE(ipad->wait_for([](const Bytes&, bool ended) { return ended; }));
}

TEST_F(UsbLinkManagerTest, UsbmuxdDownForLongThenBack) {
  standin_.go_down();
  UsbConfig config;
  config.max_listen_attempts.reset();
  start(config);
  ASSERT_TRUE(
      log_.wait_for([](const std::vector<UsbEvent>& events) { return events.size() >= 4; }));
  for (const UsbEvent& event : log_.events())
    EXPECT_EQ(event, (UsbEvent{UsbEvent::ListenFailed{unreachable(), true}}));

  standin_.attach(kDevice, ipad_properties(std::to_string(kDevice)));
  standin_.come_back();
  ASSERT_TRUE(log_.wait_for(UsbEvent{UsbEvent::Listening{}}));
  open_link();
}

TEST_F(UsbLinkManagerTest, GivesUpAfterTheListenLimit) {
  standin_.go_down();
  UsbConfig config;
  config.max_listen_attempts = 3;
  start(config);
  ASSERT_TRUE(log_.wait_for(UsbEvent{UsbEvent::ListenFailed{unreachable(), false}}))
      << ::testing::PrintToString(log_.events());
  standin_.come_back();
  // Longer than the last delay of the ladder it would have used: the next try is a minute away.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_EQ(standin_.listen_requests(), 0);
  EXPECT_EQ(log_.events(),
            (std::vector<UsbEvent>{UsbEvent{UsbEvent::ListenFailed{unreachable(), true}},
                                   UsbEvent{UsbEvent::ListenFailed{unreachable(), true}},
                                   UsbEvent{UsbEvent::ListenFailed{unreachable(), false}}}));
}

TEST_F(UsbLinkManagerTest, GarbageAndRefusalsFromUsbmuxd) {
  standin_.set_listen_result(3);
  start();
  ASSERT_TRUE(log_.wait_for(
      UsbEvent{UsbEvent::ListenFailed{"usbmuxd refused Listen: ConnectionRefused", true}}));
  standin_.set_listen_result(0);
  ASSERT_TRUE(log_.wait_for(UsbEvent{UsbEvent::Listening{}}));

  standin_.send_garbage(Bytes(64, 0xFF));
  ASSERT_TRUE(log_.wait_for(
      UsbEvent{UsbEvent::ListenFailed{"malformed usbmuxd message: BadLength(4294967295)", true}}));
  // Back at once, on a new connection.
  ASSERT_TRUE(log_.wait_for_nth<UsbEvent::Listening>(2));
  EXPECT_EQ(standin_.listen_requests(), 3);
}

TEST_F(UsbLinkManagerTest, UsbmuxdGoesDownUnderAnOpenLink) {
  standin_.attach(kDevice, ipad_properties(std::to_string(kDevice)));
  start();
  const UsbLinkId first = open_link();
  standin_.go_down();
  ASSERT_TRUE(log_.wait_for(
      UsbEvent{UsbEvent::ListenFailed{"usbmuxd closed the listen connection", true}}));
  ASSERT_TRUE(log_.wait_for(UsbEvent{UsbEvent::DeviceDetached{kDevice}}));
  // Which end the manager sees first is up to the scheduler; the link closes either way.
  const auto closed = log_.wait_for_nth<UsbEvent::Closed>(1);
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->id, first);
  EXPECT_TRUE(closed->reason == "usbmuxd connection lost" ||
              closed->reason == "the iPad or usbmuxd closed the connection")
      << closed->reason;

  standin_.come_back();
  const UsbLinkId second = open_link(2);
  EXPECT_EQ(second.device_id, kDevice);
  EXPECT_GT(second.serial, first.serial);
}

TEST_F(UsbLinkManagerTest, RefusedConnectIsRetried) {
  standin_.set_connect_result(3);
  standin_.attach(kDevice, ipad_properties(std::to_string(kDevice)));
  start();
  ASSERT_TRUE(log_.wait_for(UsbEvent{
      UsbEvent::ConnectFailed{kDevice, "usbmuxd Connect failed: ConnectionRefused", false}}));
  // It keeps trying.
  ASSERT_TRUE(log_.wait_for_nth<UsbEvent::ConnectFailed>(3));
  EXPECT_EQ(log_.count<UsbEvent::Opened>(), 0u);
}

TEST_F(UsbLinkManagerTest, IpadAnsweringWithOurRoleIsDropped) {
  ipads_.set_hello(usb_frame(usb_hello_payload(2, 2)));
  standin_.attach(kDevice, ipad_properties(std::to_string(kDevice)));
  start();
  ASSERT_TRUE(
      log_.wait_for(UsbEvent{UsbEvent::ConnectFailed{kDevice, "stream closed: WrongRole", false}}));
  EXPECT_EQ(log_.count<UsbEvent::Opened>(), 0u);
}

TEST_F(UsbLinkManagerTest, WifiSyncDevicesAreNotConnected) {
  standin_.attach(kDevice,
                  "<key>ConnectionType</key><string>Network</string>"
                  "<key>ProductID</key><integer>4779</integer>");
  start();
  const auto attached = log_.wait_for_nth<UsbEvent::DeviceAttached>(1);
  ASSERT_TRUE(attached);
  EXPECT_EQ(attached->verdict, DeviceVerdict::NotUsb);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(standin_.connect_requests(), 0);
}

// Each payload the host sends is a sealed record, so the connector may not leave one out: an iPad
// that stops reading gets its link closed once the pending limit is reached, and what it does
// read is every frame up to then, in order.
TEST_F(UsbLinkManagerTest, StalledIpadIsClosedRatherThanBufferedOrSkipped) {
  standin_.attach(kDevice, ipad_properties(std::to_string(kDevice)));
  start();
  const UsbLinkId id = open_link();
  auto ipad = ipads_.wait(0);
  ASSERT_NE(ipad, nullptr);
  ipad->stall();

  // Far more than the socket buffers and the pending limit hold together.
  constexpr std::uint32_t kFrames = 200'000;
  std::uint32_t queued = 0;
  while (queued < kFrames && log_.count<UsbEvent::Closed>() == 0) {
    if (send(UsbCommand{UsbCommand::Send{id, {numbered(queued, 288)}}}))
      ++queued;
    else
      std::this_thread::yield();
  }
  ASSERT_TRUE(log_.wait_for(UsbEvent{UsbEvent::Closed{id, "the iPad stopped taking data"}}))
      << ::testing::PrintToString(log_.events());
  EXPECT_LT(queued, kFrames);

  ipad->resume();
  ASSERT_TRUE(ipad->wait_for([](const Bytes&, bool ended) { return ended; }));
  std::uint32_t next = 0;
  for (const Bytes& frame : split_usb_frames(ipad->received())) {
    if (frame.size() != 288)
      continue;
    ASSERT_EQ(frame, numbered(next, 288)) << "a gap before frame " << next;
    ++next;
  }
  EXPECT_GT(next, 0u);
  EXPECT_LT(next, queued) << "the connector kept every frame";
}

TEST_F(UsbLinkManagerTest, FloodingIpadIsReadInOrder) {
  standin_.attach(kDevice, ipad_properties(std::to_string(kDevice)));
  // Counted as they come; the handler runs on the manager's task only.
  std::atomic<std::uint32_t> payloads = 0;
  std::atomic<bool> in_order = true;
  start({}, [&](const UsbEvent& event) {
    const auto* payload = std::get_if<UsbEvent::Payload>(&event.value);
    if (payload == nullptr)
      return true;
    if (payload->payload != numbered(payloads, 100))
      in_order = false;
    ++payloads;
    return false;
  });
  const UsbLinkId id = open_link();
  auto ipad = ipads_.wait(0);
  ASSERT_NE(ipad, nullptr);
  constexpr std::uint32_t kFrames = 100'000;
  Bytes flood;
  for (std::uint32_t n = 0; n < kFrames; ++n) {
    const Bytes frame = usb_frame(numbered(n, 100));
    flood.insert(flood.end(), frame.begin(), frame.end());
  }
  ipad->send(std::move(flood));
  for (int i = 0; i < 1200 && payloads < kFrames && in_order; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(payloads, kFrames);
  EXPECT_TRUE(in_order);
  // An oversize frame ends it.
  ipad->send(Bytes{0x01, 0x21});
  EXPECT_TRUE(
      log_.wait_for(UsbEvent{UsbEvent::Closed{id, "stream closed: Framing(Oversize(289))"}}));
}

TEST_F(UsbLinkManagerTest, RefuseAndCloseCommands) {
  standin_.attach(kDevice, ipad_properties(std::to_string(kDevice)));
  start();
  const UsbLinkId first = open_link();
  ASSERT_TRUE(send(UsbCommand{UsbCommand::Refuse{first, "identity proof failed"}}));
  ASSERT_TRUE(log_.wait_for(UsbEvent{UsbEvent::Closed{first, "identity proof failed"}}));
  const UsbLinkId second = open_link(2);
  EXPECT_GT(second.serial, first.serial);
  ASSERT_TRUE(send(UsbCommand{UsbCommand::Close{second, "closed by this computer"}}));
  ASSERT_TRUE(log_.wait_for(UsbEvent{UsbEvent::Closed{second, "closed by this computer"}}));
  open_link(3);
}

TEST_F(UsbLinkManagerTest, DroppingEverySenderStopsTheManager) {
  standin_.attach(kDevice, ipad_properties(std::to_string(kDevice)));
  start();
  const UsbLinkId id = open_link();
  auto ipad = ipads_.wait(0);
  ASSERT_NE(ipad, nullptr);
  std::optional<UsbCommandSender> copy(*manager_.sender);
  manager_.sender.reset();
  // A copy keeps the manager running.
  ASSERT_TRUE(copy->send(UsbCommand{UsbCommand::Send{id, {Bytes{1}}}}));
  ASSERT_TRUE(ipad->wait_for([](const Bytes& stream, bool) {
    const std::vector<Bytes> frames = split_usb_frames(stream);
    return std::find(frames.begin(), frames.end(), Bytes{1}) != frames.end();
  }));
  EXPECT_EQ(log_.count<UsbEvent::Closed>(), 0u);

  copy.reset();
  ASSERT_TRUE(log_.wait_for(UsbEvent{UsbEvent::Closed{id, "USB link stopped"}}));
  EXPECT_TRUE(ipad->wait_for([](const Bytes&, bool ended) { return ended; }));
  // The listen connection is gone too, and nothing comes back.
  for (int i = 0; i < 200 && standin_.open_connections() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(standin_.open_connections(), 0u);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(standin_.listen_requests(), 1);
  EXPECT_EQ(log_.events().back(), (UsbEvent{UsbEvent::Closed{id, "USB link stopped"}}));
}

}  // namespace
}  // namespace tamrin
