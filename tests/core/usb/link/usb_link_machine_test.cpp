/*
 * Drives the USB link machine with a fake clock and fake sockets, and checks its timing and its
 * reports. The machine takes the current time on every call and answers with actions; the fixture
 * sorts these into sockets to open, sockets to drop and events, then feeds socket outcomes back
 * in. A listen connection to usbmuxd comes first. An attached iPad then gets link sockets that
 * write Connect, wait for its result, send the connector's hello and await the iPad's before
 * reporting Opened. Failures are answered by retry ladders, per-device delays and giving up, and
 * next_due tells a driver when a tick has work.
 */
#include "core/usb/link/usb_link_machine.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/usb/usbmux/usbmux_request.hpp"
#include "tests/support/usb_event_print.hpp"
#include "tests/support/usb_stream_bytes.hpp"
#include "tests/support/usbmux_bytes.hpp"

namespace tamrin {
namespace {

// Times are in nanoseconds: kMs is one millisecond, the clock starts at 1 s, and the fixture ticks
// every 50 ms.
constexpr std::uint64_t kMs = 1'000'000;
constexpr std::uint64_t kStart = 1'000 * kMs;
constexpr std::uint64_t kTickNs = 50 * kMs;
constexpr std::uint32_t kDevice = 7;

Bytes text_bytes(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

// The first argument ties a reply to its request: 1 answers the Listen, 2 the Connect, 0 marks
// notifications. A link that gets a reply tagged 1 reports that usbmuxd answered another request.
// A result of "0" is success, and "3" is reported as ConnectionRefused.
Bytes listen_result(const std::string& number) {
  return usbmux_message(1, result_body(number));
}
Bytes connect_result(const std::string& number) {
  return usbmux_message(2, result_body(number));
}
Bytes ipad_attached(std::uint32_t id) {
  const std::string text = std::to_string(id);
  return usbmux_message(0, attached_body(text, ipad_properties(text)));
}
Bytes ipad_detached(std::uint32_t id) {
  return usbmux_message(0, detached_body(std::to_string(id)));
}

// retrying is true only for failures within the ladder; the once-a-minute attempts after it report
// false.
UsbEvent listen_failed(std::string reason, bool retrying) {
  return UsbEvent{UsbEvent::ListenFailed{std::move(reason), retrying}};
}
// gave_up is set only on the failure that ends a device, such as its fifth refusal.
UsbEvent connect_failed(std::uint32_t device, std::string reason, bool gave_up = false) {
  return UsbEvent{UsbEvent::ConnectFailed{device, std::move(reason), gave_up}};
}
UsbEvent closed(UsbLinkId id, std::string reason) {
  return UsbEvent{UsbEvent::Closed{id, std::move(reason)}};
}
UsbEvent detached(std::uint32_t device) {
  return UsbEvent{UsbEvent::DeviceDetached{device}};
}

// The machine with a fake clock and fake sockets: each socket takes up to `room` bytes per
// write (everything by default) or fails, and everything taken is kept per socket.
class UsbLinkMachineTest : public ::testing::Test {
 public:
  // Under these settings the listen ladder has 64 attempts. Tests change fields through settings_
  // before the first machine() call.
  UsbLinkSettings settings() const {
    return UsbLinkSettings{64, "Tamrin", "lintra-usb-1", "127.0.0.1:27015", kIpadPort, false, true};
  }

  // The machine is built lazily so a test can adjust settings_ first, and resetting machine_ gives
  // a fresh one on the next call. The write callback refuses every write while write_fails is set.
  // Otherwise it takes at most room bytes and keeps them under the socket's debug name.
  UsbLinkMachine& machine() {
    if (!machine_)
      machine_.emplace(settings_, [this](const UsbSocketTag& tag, ByteView bytes) {
        if (write_fails)
          return UsbWriteOutcome{0, true};
        const std::size_t taken = std::min(room, bytes.size());
        Bytes& sink = written[debug(tag)];
        sink.insert(sink.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(taken));
        return UsbWriteOutcome{taken, false};
      });
    return *machine_;
  }

  // Keys the written map: listen sockets by generation, so the second one is "listen 2", and links
  // by their debug text.
  static std::string debug(const UsbSocketTag& tag) {
    if (const auto* listen = std::get_if<UsbListenSocket>(&tag))
      return "listen " + std::to_string(listen->generation);
    return debug_text(std::get<UsbLinkId>(tag));
  }

  // Every action other than Open or Drop must be a Report, since std::get throws otherwise.
  void run(std::vector<UsbAction> actions) {
    for (UsbAction& action : actions) {
      if (const auto* open = std::get_if<UsbAction::Open>(&action.value))
        opens.push_back(open->socket);
      else if (const auto* drop = std::get_if<UsbAction::Drop>(&action.value))
        drops.push_back(drop->socket);
      else
        events.push_back(std::get<UsbAction::Report>(action.value).event);
    }
  }

  void tick() { run(machine().tick(now)); }
  // Ticks every 50 ms up to `until`.
  void tick_until(std::uint64_t until) {
    // Stops at the last whole tick not past until, so tick_until(now + 2950 ms) makes 59 ticks.
    while (now + kTickNs <= until) {
      now += kTickNs;
      tick();
    }
  }
  void opened(const UsbSocketTag& tag) { run(machine().socket_opened(tag, now)); }
  void bytes(const UsbSocketTag& tag, const Bytes& data) {
    run(machine().socket_bytes(tag, data, now));
  }
  bool command(UsbCommand command) {
    auto outcome = machine().command(command, now);
    run(std::move(outcome.actions));
    return outcome.accepted;
  }

  std::vector<UsbEvent> take_events() { return std::exchange(events, {}); }

  // First tick: the listen connection opens and usbmuxd accepts.
  UsbListenSocket listen_up() {
    tick();
    const UsbListenSocket listen = std::get<UsbListenSocket>(opens.back());
    // Opening the listen socket makes the machine write its Listen request, and the "0" result
    // means usbmuxd accepted it.
    opened(listen);
    bytes(listen, listen_result("0"));
    EXPECT_EQ(take_events(), std::vector<UsbEvent>{UsbEvent{UsbEvent::Listening{}}});
    return listen;
  }

  // Plugs the iPad in and lets the next tick start its connection; returns the link's id.
  UsbLinkId attach_and_connect(const UsbListenSocket& listen, std::uint32_t device = kDevice) {
    bytes(listen, ipad_attached(device));
    // Drops the DeviceAttached report so that later checks see only what follows.
    take_events();
    tick();
    const UsbLinkId id = std::get<UsbLinkId>(opens.back());
    // Opening the link socket makes the machine write its Connect request.
    opened(id);
    return id;
  }

  UsbLinkId establish(const UsbListenSocket& listen, std::uint32_t device = kDevice) {
    const UsbLinkId id = attach_and_connect(listen, device);
    // The Connect result and the iPad's hello arrive in a single read, so the machine must handle
    // both.
    bytes(id, joined({connect_result("0"), usb_frame(usb_hello_payload())}));
    EXPECT_EQ(take_events(), std::vector<UsbEvent>{UsbEvent{UsbEvent::Opened{id}}});
    return id;
  }

  // Times of the link opens for `device` from now on, ticking up to `until`.
  std::vector<std::uint64_t> link_open_times(std::uint64_t until, std::uint32_t device,
                                             const Bytes& answer) {
    std::vector<std::uint64_t> times;
    while (now + kTickNs <= until) {
      // Only link sockets for this device opened during this tick count, and each is opened and
      // given answer straight away.
      const std::size_t before = opens.size();
      now += kTickNs;
      tick();
      for (std::size_t i = before; i < opens.size(); ++i) {
        const auto* id = std::get_if<UsbLinkId>(&opens[i]);
        if (id == nullptr || id->device_id != device)
          continue;
        times.push_back(now);
        opened(*id);
        bytes(*id, answer);
      }
    }
    return times;
  }

  UsbLinkSettings settings_ = settings();
  std::optional<UsbLinkMachine> machine_;
  std::uint64_t now = kStart;
  // Bytes the fake socket takes per write. With 0 it takes nothing, so output stays pending.
  std::size_t room = std::numeric_limits<std::size_t>::max();
  bool write_fails = false;
  // Everything each socket took, in order, keyed by debug().
  std::map<std::string, Bytes> written;
  std::vector<UsbSocketTag> opens;
  std::vector<UsbSocketTag> drops;
  std::vector<UsbEvent> events;
};

// usbmuxd not running: the ladder's 64 attempts, then one a minute, for a device service that is
// installed or started late.
TEST_F(UsbLinkMachineTest, ListenRetriesOnTheLadderThenOnceAMinute) {
  // Attempt n (from 1) follows the failure of attempt n - 1 by this delay.
  std::vector<std::uint64_t> expected_gaps{500 * kMs, 1000 * kMs, 2000 * kMs};
  // Gaps of 0.5, 1 and 2 s, then 5 s up to the 63rd gap, then 60 s. The 63 ladder gaps after the
  // first attempt make the ladder's 64 attempts.
  expected_gaps.resize(63, 5000 * kMs);
  expected_gaps.resize(70, 60'000 * kMs);

  std::vector<std::uint64_t> attempt_times;
  std::vector<UsbEvent> failures;
  // The ladder ends 303.5 s after the start (0.5 + 1 + 2 + 60 × 5), and seven 60 s gaps reach
  // 723.5 s. So 71 attempts fall within 750 s, and the next one, at 783.5 s, does not.
  while (now < kStart + 750'000 * kMs) {
    const std::size_t before = opens.size();
    tick();
    if (opens.size() > before) {
      attempt_times.push_back(now);
      // Each attempt fails as soon as it opens, so every gap is measured from that failure.
      run(machine().socket_open_failed(opens.back(), "Connection refused", now));
      for (UsbEvent& event : take_events())
        failures.push_back(event);
    }
    now += kTickNs;
  }
  ASSERT_EQ(attempt_times.size(), 71u);
  EXPECT_EQ(attempt_times.front(), kStart) << "the first attempt is due at once";
  for (std::size_t i = 1; i < attempt_times.size(); ++i)
    EXPECT_EQ(attempt_times[i] - attempt_times[i - 1], expected_gaps[i - 1]) << "attempt " << i + 1;
  ASSERT_EQ(failures.size(), 71u);
  // From the 64th failure on, retrying is false, although attempts go on once a minute.
  for (std::size_t i = 0; i < failures.size(); ++i)
    EXPECT_EQ(failures[i],
              listen_failed("cannot reach usbmuxd at 127.0.0.1:27015: Connection refused", i < 63))
        << "attempt " << i + 1;
}

// After giving up, the computer coming back from sleep or a locked desktop is a moment to try at
// once; usbmuxd reached then starts the ladder afresh.
TEST_F(UsbLinkMachineTest, ListenAgainAfterGivingUp) {
  settings_.max_listen_attempts = 2;
  const auto fail_attempts = [&](std::uint64_t until) {
    std::vector<std::uint64_t> times;
    while (now < until) {
      const std::size_t before = opens.size();
      tick();
      if (opens.size() > before) {
        times.push_back(now);
        run(machine().socket_open_failed(opens.back(), "Connection refused", now));
      }
      now += kTickNs;
    }
    return times;
  };
  // With 2 attempts the ladder ends at 0.5 s, and nothing more is tried within 10 s.
  EXPECT_EQ(fail_attempts(kStart + 10'000 * kMs),
            (std::vector<std::uint64_t>{kStart, kStart + 500 * kMs}));
  // Asked while the ladder still runs, or while an attempt is under way, it changes nothing.
  EXPECT_TRUE(command(UsbCommand{UsbCommand::ListenAgain{}}));
  const std::uint64_t asked = now;
  // After giving up, ListenAgain makes the very next tick try.
  tick();
  ASSERT_EQ(opens.size(), 3u) << "tried at once";
  EXPECT_TRUE(command(UsbCommand{UsbCommand::ListenAgain{}}));
  const auto listen = std::get<UsbListenSocket>(opens.back());
  opened(listen);
  bytes(listen, listen_result("0"));
  take_events();
  run(machine().socket_ended(listen, now));
  EXPECT_EQ(take_events(),
            std::vector<UsbEvent>{listen_failed("usbmuxd closed the listen connection", true)})
      << "the ladder starts afresh";
  // now has not moved since asked, so the fresh ladder's first attempt falls at asked itself, and
  // its second 500 ms later.
  EXPECT_EQ(fail_attempts(now + 2'000 * kMs),
            (std::vector<std::uint64_t>{asked, asked + 500 * kMs}));
  EXPECT_TRUE(command(UsbCommand{UsbCommand::ListenAgain{}}));
  // Having given up again, ListenAgain once more brings exactly one attempt at once.
  EXPECT_EQ(fail_attempts(now + 100 * kMs).size(), 1u);
}

// A usbmuxd that accepts the Listen and drops it at once, over and over: the first retry is made
// at once, the later ones no sooner than the ladder's first step; a listen that lasted that long
// again earns an immediate retry.
TEST_F(UsbLinkMachineTest, RelistenLoopHasAFloor) {
  tick();
  std::vector<std::uint64_t> gaps;
  std::uint64_t last = now;
  const auto accept_then = [&](std::uint64_t lasting) {
    const auto listen = std::get<UsbListenSocket>(opens.back());
    opened(listen);
    bytes(listen, listen_result("0"));
    // The listen lasts `lasting` nanoseconds before usbmuxd ends it.
    tick_until(now + lasting);
    run(machine().socket_ended(listen, now));
    const std::size_t before = opens.size();
    // Ticks until the next listen socket opens; each gap is measured from the previous open.
    while (opens.size() == before) {
      now += kTickNs;
      tick();
    }
    gaps.push_back(now - last);
    last = now;
  };
  for (int i = 0; i < 4; ++i)
    accept_then(0);
  accept_then(500 * kMs);
  accept_then(0);
  // The first short listen is retried on the next tick (50 ms), and the three after it wait for
  // the 500 ms floor. A listen that lasted 500 ms is retried at once, giving 500 + 50 = 550 ms.
  // The short one after it waits 500 ms again.
  EXPECT_EQ(gaps, (std::vector<std::uint64_t>{50 * kMs, 500 * kMs, 500 * kMs, 500 * kMs, 550 * kMs,
                                              500 * kMs}));
}

TEST_F(UsbLinkMachineTest, AcceptedListenStartsTheLadderAgain) {
  tick();
  run(machine().socket_open_failed(opens.back(), "Connection refused", now));
  tick_until(now + 500 * kMs);
  // The first attempt failed, and the second, 500 ms later, is generation 2.
  ASSERT_EQ(opens.size(), 2u);
  const auto listen = std::get<UsbListenSocket>(opens.back());
  opened(listen);
  // The Listen request goes out as soon as the socket opens, before any answer.
  EXPECT_EQ(written["listen 2"], build_listen("lintra-usb-1", "Tamrin"));
  bytes(listen, listen_result("0"));
  take_events();

  // After an accepted listen the counter is 0: the first retry comes at the next tick, the next
  // ones 0.5 s and 1 s later.
  run(machine().socket_ended(listen, now));
  EXPECT_EQ(take_events(),
            std::vector<UsbEvent>{listen_failed("usbmuxd closed the listen connection", true)});
  std::vector<std::uint64_t> times;
  const std::uint64_t failed_at = now;
  while (times.size() < 3) {
    const std::size_t before = opens.size();
    now += kTickNs;
    tick();
    if (opens.size() > before) {
      times.push_back(now - failed_at);
      run(machine().socket_open_failed(opens.back(), "Connection refused", now));
    }
  }
  EXPECT_EQ(times, (std::vector<std::uint64_t>{50 * kMs, 550 * kMs, 1550 * kMs}));
}

TEST_F(UsbLinkMachineTest, ListenFailureTexts) {
  struct Case {
    std::string name;
    Bytes answer;
    std::size_t room = std::numeric_limits<std::size_t>::max();
    std::string reason;
  };
  const std::vector<Case> cases{
      {"garbage", text_bytes("GET / HTTP/1.1\r\nHost: x\r\n\r\n"), SIZE_MAX,
       "malformed usbmuxd message: BadLength(542393671)"},
      {"refused", listen_result("3"), SIZE_MAX, "usbmuxd refused Listen: ConnectionRefused"},
      {"notification first", ipad_attached(3), SIZE_MAX,
       "usbmuxd sent a notification before the Listen result"},
      {"short write", {}, 10, "cannot send Listen to usbmuxd"},
  };
  // Each case restarts the machine and the clock. Every listen failure must drop the socket and
  // report retrying.
  for (const Case& c : cases) {
    machine_.reset();
    room = c.room;
    now = kStart;
    opens.clear();
    drops.clear();
    tick();
    const auto listen = std::get<UsbListenSocket>(opens.back());
    opened(listen);
    // The short-write case gets no answer, because its failure comes from the open alone once room
    // is 10.
    if (!c.answer.empty())
      bytes(listen, c.answer);
    EXPECT_EQ(take_events(), std::vector<UsbEvent>{listen_failed(c.reason, true)}) << c.name;
    EXPECT_EQ(drops, std::vector<UsbSocketTag>{listen}) << c.name;
    // What the dropped connection still delivers is stale.
    bytes(listen, listen_result("0"));
    EXPECT_TRUE(take_events().empty()) << c.name;
  }
}

TEST_F(UsbLinkMachineTest, OnlyUsbIpadsAreConnected) {
  struct Case {
    std::string properties;
    DeviceVerdict verdict;
    bool auto_connect;
    bool connects;
  };
  const std::vector<Case> cases{
      {ipad_properties("4"), DeviceVerdict::Accept, true, true},
      {ipad_properties("4"), DeviceVerdict::Accept, false, false},
      {"<key>ConnectionType</key><string>Network</string><key>ProductID</key>"
       "<integer>4779</integer>",
       DeviceVerdict::NotUsb, true, false},
      {"<key>ConnectionType</key><string>USB</string><key>ProductID</key><integer>4776</integer>",
       DeviceVerdict::NotAnIPad, true, false},
  };
  for (const Case& c : cases) {
    machine_.reset();
    settings_.auto_connect = c.auto_connect;
    opens.clear();
    const UsbListenSocket listen = listen_up();
    // Device 4 with the case's properties. Its verdict is reported whatever auto_connect says.
    bytes(listen, usbmux_message(0, attached_body("4", c.properties)));
    const auto events_now = take_events();
    ASSERT_EQ(events_now.size(), 1u);
    const auto& attached = std::get<UsbEvent::DeviceAttached>(events_now[0].value);
    EXPECT_EQ(attached.verdict, c.verdict) << c.properties;
    EXPECT_EQ(attached.device.device_id, 4u);
    // 2 s is ample, since a connect starts on the tick after an attach.
    tick_until(now + 2000 * kMs);
    const bool connected = std::any_of(opens.begin(), opens.end(), [](const UsbSocketTag& tag) {
      return std::holds_alternative<UsbLinkId>(tag);
    });
    EXPECT_EQ(connected, c.connects) << c.properties;
  }
}

TEST_F(UsbLinkMachineTest, RefusedConnectsRetryAfterTheConnectDelays) {
  const UsbListenSocket listen = listen_up();
  bytes(listen, ipad_attached(kDevice));
  take_events();
  const std::vector<std::uint64_t> times =
      link_open_times(now + 4000 * kMs, kDevice, connect_result("3"));
  ASSERT_GE(times.size(), 5u);
  std::vector<std::uint64_t> gaps;
  for (std::size_t i = 1; i < 5; ++i)
    gaps.push_back(times[i] - times[i - 1]);
  // A refused Connect is retried after 250 ms, then 500 ms, then 1 s, and then 1 s again.
  EXPECT_EQ(gaps, (std::vector<std::uint64_t>{250 * kMs, 500 * kMs, 1000 * kMs, 1000 * kMs}));
  const auto failures = take_events();
  ASSERT_FALSE(failures.empty());
  EXPECT_EQ(failures.front(), connect_failed(kDevice, "usbmuxd Connect failed: ConnectionRefused"));
  // Each connection has its own serial.
  EXPECT_EQ(std::get<UsbLinkId>(opens[1]).serial + 1, std::get<UsbLinkId>(opens[2]).serial);
}

TEST_F(UsbLinkMachineTest, ConnectFailureTexts) {
  struct Case {
    std::string name;
    std::function<void(UsbLinkMachineTest&, const UsbLinkId&)> fault;
    std::string reason;
  };
  const std::vector<Case> cases{
      {"socket refused",
       [](UsbLinkMachineTest& t, const UsbLinkId& id) {
         t.run(t.machine().socket_open_failed(id, "Connection refused", t.now));
       },
       "cannot reach usbmuxd: Connection refused"},
      {"Connect not taken whole",
       [](UsbLinkMachineTest& t, const UsbLinkId& id) {
         t.room = 5;
         t.opened(id);
       },
       "cannot send Connect to usbmuxd"},
      {"no reply in 3 s",
       [](UsbLinkMachineTest& t, const UsbLinkId& id) {
         t.opened(id);
         t.tick_until(t.now + 2950 * kMs);
         // 2950 ms of ticks after the Connect went out, still within the 3 s allowed.
         EXPECT_TRUE(t.take_events().empty()) << "still within 3 s";
         t.tick_until(t.now + 50 * kMs);
       },
       "no Connect result from usbmuxd"},
      {"no reply in 3 s after a slow open",
       [](UsbLinkMachineTest& t, const UsbLinkId& id) {
         // The socket opens 2.5 s late, and the 3 s wait counts from the Connect request written
         // then.
         t.tick_until(t.now + 2500 * kMs);
         t.opened(id);
         t.tick_until(t.now + 2950 * kMs);
         EXPECT_TRUE(t.take_events().empty()) << "still within 3 s of the request";
         t.tick_until(t.now + 50 * kMs);
       },
       "no Connect result from usbmuxd"},
      {"an open that hangs",
       [](UsbLinkMachineTest& t, const UsbLinkId&) {
         // The socket never opens, and the same 3 s run out from the attempt itself.
         t.tick_until(t.now + 2950 * kMs);
         EXPECT_TRUE(t.take_events().empty()) << "still within 3 s";
         t.tick_until(t.now + 50 * kMs);
       },
       "no Connect result from usbmuxd"},
      {"hello not taken whole",
       [](UsbLinkMachineTest& t, const UsbLinkId& id) {
         t.opened(id);
         // room shrinks only after the Connect went out whole, so it is the connector's 10-byte
         // hello that gets cut.
         t.room = 3;
         t.bytes(id, connect_result("0"));
       },
       "cannot send hello"},
      {"no hello in 2 s",
       [](UsbLinkMachineTest& t, const UsbLinkId& id) {
         t.opened(id);
         t.bytes(id, connect_result("0"));
         // The iPad's hello is due within 2 s of the Connect result. Missing it is a connect
         // failure, because the link was never opened.
         t.tick_until(t.now + 1950 * kMs);
         EXPECT_TRUE(t.take_events().empty()) << "still within 2 s";
         t.tick_until(t.now + 50 * kMs);
       },
       "stream closed: HelloTimeout"},
      {"stream ends before the reply",
       [](UsbLinkMachineTest& t, const UsbLinkId& id) {
         t.opened(id);
         t.run(t.machine().socket_ended(id, t.now));
       },
       "the iPad or usbmuxd closed the connection"},
      {"reply for another request",
       [](UsbLinkMachineTest& t, const UsbLinkId& id) {
         t.opened(id);
         // A reply with the Listen's tag arrives on a link socket.
         t.bytes(id, listen_result("0"));
       },
       "usbmuxd answered another request"},
  };
  for (const Case& c : cases) {
    machine_.reset();
    room = std::numeric_limits<std::size_t>::max();
    opens.clear();
    const UsbListenSocket listen = listen_up();
    bytes(listen, ipad_attached(kDevice));
    take_events();
    tick();
    const UsbLinkId id = std::get<UsbLinkId>(opens.back());
    // Each fault must drop the link socket and leave the device Scheduled for another try.
    c.fault(*this, id);
    EXPECT_EQ(take_events(), std::vector<UsbEvent>{connect_failed(kDevice, c.reason)}) << c.name;
    EXPECT_EQ(drops.back(), UsbSocketTag{id}) << c.name;
    EXPECT_EQ(machine().device(kDevice)->state, UsbLinkMachine::DeviceState::Scheduled) << c.name;
  }
}

TEST_F(UsbLinkMachineTest, IpadHelloDecidesTheLink) {
  struct Case {
    Bytes first_frame;
    std::optional<std::string> failure;
  };
  const std::vector<Case> cases{
      {usb_frame(usb_hello_payload()), std::nullopt},
      {usb_frame(usb_hello_payload(2, 2)), "stream closed: WrongRole"},
      {usb_frame(usb_hello_payload(1, 1)), "stream closed: VersionMismatch { peer: 1 }"},
      {usb_frame({1, 2, 3}), "stream closed: NotHello"},
      {Bytes{0x00, 0x00}, "stream closed: Framing(ZeroLength)"},
      {Bytes{0x01, 0x21}, "stream closed: Framing(Oversize(289))"},
  };
  // The length prefix is read high byte first. {0x01, 0x21} is 0x0121 = 289, one more than the
  // largest payload the send tests accept, and {0x00, 0x00} is a zero length.
  for (const Case& c : cases) {
    machine_.reset();
    opens.clear();
    written.clear();
    const UsbListenSocket listen = listen_up();
    const UsbLinkId id = attach_and_connect(listen);
    EXPECT_EQ(written[debug_text(id)], build_connect(kDevice, kIpadPort, "lintra-usb-1", "Tamrin"));
    // The iPad's hello comes in the same read as the Connect result.
    bytes(id, joined({connect_result("0"), c.first_frame}));
    // The connector's hello is the last 10 bytes written. It goes out once the Connect result
    // arrives, in every case, even when the iPad's hello then fails.
    const Bytes hello_sent(written[debug_text(id)].end() - 10, written[debug_text(id)].end());
    EXPECT_EQ(hello_sent, kConnectorHelloFrame);
    if (c.failure)
      EXPECT_EQ(take_events(), std::vector<UsbEvent>{connect_failed(kDevice, *c.failure)});
    else
      EXPECT_EQ(take_events(), std::vector<UsbEvent>{UsbEvent{UsbEvent::Opened{id}}});
  }
}

TEST_F(UsbLinkMachineTest, EstablishedLinkFramesAndCloses) {
  struct Case {
    std::string name;
    Bytes incoming;
    std::vector<Bytes> payloads;
    std::optional<std::string> close;
  };
  const std::vector<Case> cases{
      {"payloads", joined({usb_frame({1}), usb_frame({2, 3})}), {{1}, {2, 3}}, std::nullopt},
      {"keep-alive is dropped", usb_frame(kUsbKeepAlivePayload), {}, std::nullopt},
      {"second hello",
       joined({usb_frame({9}), usb_frame(usb_hello_payload())}),
       {{9}},
       "stream closed: DuplicateHello"},
      {"zero length", Bytes{0x00, 0x00}, {}, "stream closed: Framing(ZeroLength)"},
      {"oversize", Bytes{0x01, 0x21}, {}, "stream closed: Framing(Oversize(289))"},
  };
  for (const Case& c : cases) {
    machine_.reset();
    opens.clear();
    const UsbListenSocket listen = listen_up();
    const UsbLinkId id = establish(listen);
    bytes(id, c.incoming);
    // Payload events come in arrival order, followed by at most one Closed event.
    std::vector<UsbEvent> expected(c.payloads.size() + (c.close ? 1 : 0));
    for (std::size_t i = 0; i < c.payloads.size(); ++i)
      expected[i] = UsbEvent{UsbEvent::Payload{c.payloads[i], id}};
    if (c.close)
      expected.back() = closed(id, *c.close);
    EXPECT_EQ(take_events(), expected) << c.name;
    if (!c.close)
      continue;
    // An established link that closes is tried again 250 ms later, with a new serial.
    const std::size_t before = opens.size();
    tick_until(now + 200 * kMs);
    EXPECT_EQ(opens.size(), before) << c.name;
    // Reconnects happen 250 ms after the close: nothing by 200 ms, one new socket at 250 ms.
    tick_until(now + 50 * kMs);
    ASSERT_EQ(opens.size(), before + 1) << c.name;
    EXPECT_EQ(std::get<UsbLinkId>(opens.back()), (UsbLinkId{kDevice, id.serial + 1})) << c.name;
  }
}

TEST_F(UsbLinkMachineTest, KeepAlivesGoOnIdleLinksOnly) {
  const UsbListenSocket listen = listen_up();
  const UsbLinkId id = establish(listen);
  // out refers into written, so it sees every later write on this link.
  Bytes& out = written[debug_text(id)];
  out.clear();
  tick_until(now + 1000 * kMs);
  // Four passes in one second, one keep-alive each.
  EXPECT_EQ(out, joined({kKeepAliveFrame, kKeepAliveFrame, kKeepAliveFrame, kKeepAliveFrame}));

  // A link with output waiting gets no keep-alive; its output goes out as the socket takes it.
  out.clear();
  // With room 0 a keep-alive would be cut short and close the link. The lone close at the end
  // shows none was tried in the next second.
  room = 0;
  ASSERT_TRUE(command(UsbCommand{UsbCommand::Send{id, {Bytes(100, 1)}}}));
  tick_until(now + 1000 * kMs);
  EXPECT_TRUE(out.empty());
  // 100 payload bytes plus the 2-byte length prefix leave 102 bytes pending.
  EXPECT_EQ(machine().pending_output(kDevice), 102u);
  // 60 bytes go on one tick and the remaining 42 on the next.
  room = 60;
  tick_until(now + 50 * kMs);
  tick_until(now + 50 * kMs);
  EXPECT_EQ(out, usb_frame(Bytes(100, 1)));
  EXPECT_EQ(machine().pending_output(kDevice), 0u);

  // A keep-alive the socket does not take whole closes the link.
  room = 4;
  // The next keep-alive falls due within 250 ms and is cut to 4 bytes.
  tick_until(now + 250 * kMs);
  EXPECT_EQ(take_events(), std::vector<UsbEvent>{closed(id, "keepalive could not be sent")});
}

TEST_F(UsbLinkMachineTest, SendIsAllOrNothing) {
  const UsbListenSocket listen = listen_up();
  const UsbLinkId id = establish(listen);
  room = 0;
  struct Case {
    std::string name;
    UsbLinkId link;
    std::vector<Bytes> payloads;
    bool accepted;
  };
  // 288-byte payloads make 290-byte frames.
  const std::size_t fit = kUsbPendingLimit / 290;
  const std::vector<Case> cases{
      {"old serial", UsbLinkId{kDevice, id.serial - 1}, {Bytes(10, 1)}, false},
      {"other device", UsbLinkId{kDevice + 1, id.serial}, {Bytes(10, 1)}, false},
      {"up to the limit", id, std::vector<Bytes>(fit, Bytes(288, 2)), true},
      {"what still fits", id, {Bytes(kUsbPendingLimit - fit * 290 - 2, 4)}, true},
  };
  // The last case fills the limit exactly: fit frames of 290 bytes, then one payload 2 bytes
  // shorter than what is left.
  std::size_t expected_pending = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(command(UsbCommand{UsbCommand::Send{c.link, c.payloads}}), c.accepted) << c.name;
    if (c.accepted)
      for (const Bytes& payload : c.payloads)
        expected_pending += payload.size() + 2;
    EXPECT_EQ(machine().pending_output(kDevice), expected_pending) << c.name;
  }
  EXPECT_EQ(expected_pending, kUsbPendingLimit);
  EXPECT_TRUE(take_events().empty()) << "stale ids leave the link alone";
  // Sends for stale ids are refused without counting as refused sends.
  EXPECT_EQ(machine().refused_sends(), 0u);

  // A write error closes the link.
  write_fails = true;
  // Pending output makes the tick write, and the failed write closes the link.
  tick();
  EXPECT_EQ(take_events(), std::vector<UsbEvent>{closed(id, "the iPad stopped taking data")});
}

// Every payload is a sealed record: a Send refused for a live link would leave a gap in its
// sequence, so the link closes (reconnecting).
TEST_F(UsbLinkMachineTest, RefusedSendClosesTheLink) {
  struct Case {
    std::string name;
    // Queued first, with a socket that takes nothing.
    std::vector<Bytes> before;
    std::vector<Bytes> refused;
    std::string reason;
  };
  const std::size_t fit = kUsbPendingLimit / 290;
  // Each refused Send starts with a valid payload, yet the whole Send is refused and the link
  // closes.
  const std::vector<Case> cases{
      {"289 bytes", {}, {Bytes(10, 1), Bytes(289, 1)}, "cannot send a frame of 289 bytes"},
      {"empty payload", {}, {Bytes(10, 1), Bytes{}}, "cannot send a frame of 0 bytes"},
      {"one frame over the pending limit",
       std::vector<Bytes>(fit, Bytes(288, 2)),
       {Bytes(288, 3)},
       "the iPad stopped taking data"},
  };
  for (const Case& c : cases) {
    machine_.reset();
    now = kStart;
    room = std::numeric_limits<std::size_t>::max();
    const UsbListenSocket listen = listen_up();
    const UsbLinkId id = establish(listen);
    room = 0;
    if (!c.before.empty()) {
      ASSERT_TRUE(command(UsbCommand{UsbCommand::Send{id, c.before}})) << c.name;
    }
    EXPECT_FALSE(command(UsbCommand{UsbCommand::Send{id, c.refused}})) << c.name;
    EXPECT_EQ(take_events(), std::vector<UsbEvent>{closed(id, c.reason)}) << c.name;
    // One count per Send refused on a live link.
    EXPECT_EQ(machine().refused_sends(), 1u) << c.name;
    // The device goes back to Scheduled, ready to reconnect.
    EXPECT_EQ(machine().device(kDevice)->state, UsbLinkMachine::DeviceState::Scheduled) << c.name;
  }
}

TEST_F(UsbLinkMachineTest, SendBeforeTheHelloIsRefused) {
  const UsbListenSocket listen = listen_up();
  const UsbLinkId id = attach_and_connect(listen);
  EXPECT_FALSE(command(UsbCommand{UsbCommand::Send{id, {Bytes{1}}}}));
  // Even with the Connect result in, the link still lacks the iPad's hello.
  bytes(id, connect_result("0"));
  EXPECT_FALSE(command(UsbCommand{UsbCommand::Send{id, {Bytes{1}}}}));
}

TEST_F(UsbLinkMachineTest, RefusalsDelayAndThenEndTheDevice) {
  const UsbListenSocket listen = listen_up();
  for (int refusal = 1; refusal <= 5; ++refusal) {
    UsbLinkId id;
    if (refusal == 1) {
      id = establish(listen);
    } else {
      // The next connection comes 2 s after the refusal, not before.
      const std::size_t before = opens.size();
      // A refusal delays the next connection by 2 s, where a plain close waits 250 ms.
      tick_until(now + 1950 * kMs);
      ASSERT_EQ(opens.size(), before) << refusal;
      tick_until(now + 50 * kMs);
      ASSERT_EQ(opens.size(), before + 1) << refusal;
      id = std::get<UsbLinkId>(opens.back());
      opened(id);
      bytes(id, joined({connect_result("0"), usb_frame(usb_hello_payload())}));
      take_events();
    }
    ASSERT_TRUE(command(UsbCommand{UsbCommand::Refuse{id, "identity proof failed"}}));
    std::vector<UsbEvent> expected{closed(id, "identity proof failed")};
    // The fifth refusal also gives up on the device.
    if (refusal == 5)
      expected.push_back(connect_failed(kDevice, "refused 5 times", true));
    EXPECT_EQ(take_events(), expected) << refusal;
  }
  EXPECT_EQ(machine().device(kDevice)->state, UsbLinkMachine::DeviceState::GaveUp);
  const std::size_t before = opens.size();
  // A device that was given up gets no new connection, even a minute later.
  tick_until(now + 60'000 * kMs);
  EXPECT_EQ(opens.size(), before);

  // Plugged in again, it is a new device.
  bytes(listen, ipad_detached(kDevice));
  bytes(listen, ipad_attached(kDevice));
  take_events();
  // The detach made the machine forget the device, so the new attach connects on the next tick.
  tick();
  EXPECT_EQ(opens.size(), before + 1);
}

TEST_F(UsbLinkMachineTest, CloseReconnectsAndOldSerialsAreIgnored) {
  const UsbListenSocket listen = listen_up();
  UsbLinkId id = establish(listen);
  ASSERT_TRUE(command(UsbCommand{UsbCommand::Close{id, "closed by this computer"}}));
  EXPECT_EQ(take_events(), std::vector<UsbEvent>{closed(id, "closed by this computer")});
  tick_until(now + 250 * kMs);
  id = std::get<UsbLinkId>(opens.back());
  // The first link had serial 1, and the reconnect 250 ms after the close has serial 2.
  EXPECT_EQ(id.serial, 2u);
  // Close and Refuse for another serial do nothing.
  EXPECT_TRUE(command(UsbCommand{UsbCommand::Close{UsbLinkId{kDevice, 1}, "x"}}));
  EXPECT_TRUE(command(UsbCommand{UsbCommand::Refuse{UsbLinkId{kDevice, 1}, "x"}}));
  EXPECT_TRUE(take_events().empty());
  // The stale Refuse counted no refusal.
  EXPECT_EQ(machine().device(kDevice)->refusals, 0u);
}

TEST_F(UsbLinkMachineTest, DetachClosesTheLinkForGood) {
  const UsbListenSocket listen = listen_up();
  const UsbLinkId id = establish(listen);
  bytes(listen, ipad_detached(kDevice));
  // The link's close is reported before the detach.
  EXPECT_EQ(take_events(),
            (std::vector<UsbEvent>{closed(id, "cable detached"), detached(kDevice)}));
  // The device is forgotten, so nothing reconnects.
  EXPECT_EQ(machine().device(kDevice), nullptr);
  const std::size_t before = opens.size();
  tick_until(now + 5000 * kMs);
  EXPECT_EQ(opens.size(), before);
  // Bytes the old link still had in flight are stale.
  bytes(id, usb_frame({1}));
  EXPECT_TRUE(take_events().empty());
}

TEST_F(UsbLinkMachineTest, LostListenConnectionDropsEveryDevice) {
  const UsbListenSocket listen = listen_up();
  const UsbLinkId first = establish(listen, 3);
  bytes(listen, ipad_attached(9));
  take_events();
  // A notification with version 2 is malformed, which ends the listen connection.
  bytes(listen, usbmux_message(0, detached_body("9"), 2));
  // Open links close first, then every device is detached, device 9 too although it has no link
  // yet, and the listen failure comes last.
  EXPECT_EQ(take_events(), (std::vector<UsbEvent>{
                               closed(first, "usbmuxd connection lost"), detached(3), detached(9),
                               listen_failed("malformed usbmuxd message: BadVersion(2)", true)}));
}

// The driver sleeps until next_due: a tick before it must have nothing to do, and one at it
// must do what was due.
TEST_F(UsbLinkMachineTest, NextDueSaysWhenTheTickHasWork) {
  // value_or(now + 1) makes a nullopt fail, so the first attempt must be due now or earlier.
  EXPECT_LE(machine().next_due(now).value_or(now + 1), now) << "the first listen attempt";
  const UsbListenSocket listen = listen_up();
  EXPECT_EQ(machine().next_due(now), std::nullopt) << "listening, nothing plugged in";

  // A refused connection is retried after its delay; nothing happens before it.
  bytes(listen, ipad_attached(kDevice));
  take_events();
  const std::optional<std::uint64_t> connect_due = machine().next_due(now);
  ASSERT_TRUE(connect_due);
  now = *connect_due;
  tick();
  const UsbLinkId first = std::get<UsbLinkId>(opens.back());
  // While a link waits for its Connect result, next_due reports now.
  EXPECT_EQ(machine().next_due(now), now) << "a link waits for its Connect result";
  opened(first);
  bytes(first, connect_result("3"));
  take_events();
  const std::optional<std::uint64_t> retry_due = machine().next_due(now);
  ASSERT_TRUE(retry_due);
  EXPECT_GT(*retry_due, now);
  const std::size_t before = opens.size();
  // One nanosecond before retry_due, the tick opens nothing.
  now = *retry_due - 1;
  tick();
  EXPECT_EQ(opens.size(), before) << "nothing is due before next_due";
  now = *retry_due;
  tick();
  EXPECT_EQ(opens.size(), before + 1);
  const UsbLinkId second = std::get<UsbLinkId>(opens.back());
  opened(second);
  bytes(second, joined({connect_result("0"), usb_frame(usb_hello_payload())}));
  EXPECT_EQ(machine().next_due(now), now) << "an established link has keep-alives";

  // usbmuxd gone: the links close and only the next listen attempt is due.
  run(machine().socket_ended(listen, now));
  take_events();
  // Some listen retry is due, though its time is not pinned down here.
  EXPECT_TRUE(machine().next_due(now));

  run(machine().stop());
  // A stopped machine has nothing due.
  EXPECT_EQ(machine().next_due(now), std::nullopt);
}

TEST_F(UsbLinkMachineTest, StopClosesEverythingAndRetriesNothing) {
  const UsbListenSocket listen = listen_up();
  const UsbLinkId id = establish(listen, 3);
  bytes(listen, ipad_attached(9));
  // Device 9's link is opening but not yet established.
  tick();
  const UsbLinkId connecting = std::get<UsbLinkId>(opens.back());
  take_events();
  drops.clear();
  run(machine().stop());
  // Only the established link reports Closed; the connecting one is just dropped.
  EXPECT_EQ(take_events(), std::vector<UsbEvent>{closed(id, "USB link stopped")});
  // Every socket is dropped, the listen socket included.
  EXPECT_EQ(drops, (std::vector<UsbSocketTag>{listen, id, connecting}));
  EXPECT_FALSE(machine().running());
  // A stopped machine refuses commands and opens nothing more.
  EXPECT_FALSE(command(UsbCommand{UsbCommand::Close{id, "x"}}));
  const std::size_t before = opens.size();
  tick_until(now + 10'000 * kMs);
  EXPECT_EQ(opens.size(), before);
}

}  // namespace
}  // namespace tamrin
