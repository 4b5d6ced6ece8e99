/*
 * Drives ConnectInterpreter, which reads usbmuxd's reply to a Connect request sent at a given time
 * and settles only once. It settles as Opened with whatever stream bytes came after the reply, or
 * as Failed with a reason text. Bytes short of a whole reply leave it waiting. check_timeout fails
 * it once three seconds have passed since the send.
 */
#include "core/usb/usbmux/connect_interpreter.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/usbmux_bytes.hpp"

namespace tamrin {
namespace {

// The send time in nanoseconds; timeouts are measured from it.
constexpr std::uint64_t kSentAt = 5'000'000'000;

ConnectOutcome failed(std::string reason) {
  return {ConnectOutcome::Failed{std::move(reason)}};
}
ConnectOutcome opened(Bytes stream_start) {
  return {ConnectOutcome::Opened{std::move(stream_start)}};
}

Bytes join(const Bytes& a, const Bytes& b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

TEST(ConnectInterpreter, DecidesOnTheFirstReply) {
  // Bytes that follow the reply are never parsed. They come back untouched as the stream's start,
  // even when they look like another reply.
  const Bytes hello = {0, 0, 0, 4, 'L', 'N', 'T', 'H'};
  const struct {
    const char* what;
    Bytes stream;
    ConnectOutcome expected;
  } cases[] = {
      {"Ok", usbmux_message(2, result_body("0")), opened({})},
      {"Ok with the iPad's first bytes", join(usbmux_message(2, result_body("0")), hello),
       opened(hello)},
      {"Ok followed by what looks like another reply",
       join(usbmux_message(2, result_body("0")), usbmux_message(2, result_body("3"))),
       opened(usbmux_message(2, result_body("3")))},
      {"refused", usbmux_message(2, result_body("3")),
       failed("usbmuxd Connect failed: ConnectionRefused")},
      {"unnamed code", usbmux_message(2, result_body("-2")),
       failed("usbmuxd Connect failed: Other(-2)")},
      {"another request's tag", usbmux_message(1, result_body("0")),
       failed("usbmuxd answered another request")},
      {"another tag on a bad body", usbmux_message(1, "junk"),
       failed("usbmuxd answered another request")},
      {"bad header", usbmux_message(2, result_body("0"), 2),
       failed("malformed usbmuxd reply: BadVersion(2)")},
      {"bad body", usbmux_message(2, plist_dict("")),
       failed("malformed usbmuxd reply: MissingKey(\"MessageType\")")},
      {"a notification", usbmux_message(2, detached_body("4")),
       failed("usbmuxd sent Detached { device_id: 4 } instead of a Connect result")},
      {"an attached device", usbmux_message(2, attached_body("4", "")),
       failed("usbmuxd sent Attached(UsbDevice { device_id: 4, connection_type: absent, "
              "product_id: absent, serial_number: absent }) instead of a Connect result")},
      {"another message type",
       usbmux_message(2, plist_dict("<key>MessageType</key><string>"
                                    "Paired</string>")),
       failed("usbmuxd sent Other(\"Paired\") instead of a Connect result")},
  };
  // Each case gets a fresh interpreter. The request's tag is 2, and a reply tagged 1 fails on the
  // tag even when its body is junk, so the tag is checked before the body.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ConnectInterpreter interpreter(kSentAt);
    EXPECT_EQ(interpreter.push(c.stream), c.expected);
    // Decided: later bytes and the clock change nothing.
    EXPECT_EQ(interpreter.push(usbmux_message(2, result_body("0"))), std::nullopt);
    // Ten seconds after the send is well past the three-second limit, yet a decided interpreter
    // reports nothing.
    EXPECT_EQ(interpreter.check_timeout(kSentAt + 10'000'000'000), std::nullopt);
  }
}

TEST(ConnectInterpreter, WaitsForAReplySplitOverReads) {
  // The reply is followed by two stream bytes, 0xAB and 0xCD.
  const Bytes stream = join(usbmux_message(2, result_body("0")), {0xAB, 0xCD});
  ConnectInterpreter interpreter(kSentAt);
  // Every byte of the reply but its last, one at a time; then the last with the stream's start.
  for (std::size_t i = 0; i + 3 < stream.size(); ++i)
    ASSERT_EQ(interpreter.push(ByteView(&stream[i], 1)), std::nullopt) << i;
  // last(3) is the reply's final byte plus 0xAB and 0xCD, so the reply completes here and the two
  // extra bytes come back as the stream's start.
  EXPECT_EQ(interpreter.push(ByteView(stream).last(3)), opened({0xAB, 0xCD}));
}

TEST(ConnectInterpreter, GivesUpThreeSecondsAfterTheRequest) {
  ConnectInterpreter interpreter(kSentAt);
  EXPECT_EQ(interpreter.check_timeout(kSentAt), std::nullopt);
  // 2'999'999'999 ns is one nanosecond short of three seconds, so the interpreter still waits.
  EXPECT_EQ(interpreter.check_timeout(kSentAt + 2'999'999'999), std::nullopt);
  // Part of a reply does not stop the clock.
  EXPECT_EQ(interpreter.push(ByteView(usbmux_message(2, result_body("0"))).first(10)),
            std::nullopt);
  // At exactly three seconds it fails, so the limit is inclusive.
  EXPECT_EQ(interpreter.check_timeout(kSentAt + 3'000'000'000),
            failed("no Connect result from usbmuxd"));
  // Once it has failed, later checks return nothing instead of failing again.
  EXPECT_EQ(interpreter.check_timeout(kSentAt + 4'000'000'000), std::nullopt);
}

}  // namespace
}  // namespace tamrin
