/*
 * Feeds usbmux byte streams, built with the test support helpers, to ListenInterpreter and
 * compares the ListenEvent lists that push returns. The first message must be a Result of 0 under
 * tag 1, which yields Accepted. After that, Attached and Detached notifications become events,
 * while other message types and later Results are dropped. Any fault yields a single Failed event
 * with a fixed text, and the interpreter then stays silent. A stream fed one byte at a time must
 * give the same events, so the interpreter keeps partial frames between pushes.
 */
#include "core/usb/usbmux/listen_interpreter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/usbmux_bytes.hpp"

namespace tamrin {
namespace {

using Events = std::vector<ListenEvent>;

ListenEvent accepted() {
  return {ListenEvent::Accepted{}};
}
ListenEvent failed(std::string reason) {
  return {ListenEvent::Failed{std::move(reason)}};
}

// Concatenates whole framed messages in order, so one stream can carry several replies.
Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts)
    out.insert(out.end(), part.begin(), part.end());
  return out;
}

const UsbDevice kIpad{3, "USB", 4779, "00008103-001"};

TEST(ListenInterpreter, AcceptsThenReportsDevicesInOrder) {
  const Bytes stream = join({
      usbmux_message(1, result_body("0")),
      usbmux_message(0, attached_body("3", ipad_properties("3"))),
      usbmux_message(0, plist_dict("<key>MessageType</key><string>Paired</string>")),
      usbmux_message(0, result_body("2")),
      usbmux_message(0, detached_body("3")),
  });
  // The Paired message and the tag-0 Result of 2 produce no events, so only these three are
  // expected.
  const Events expected = {accepted(), {ListenEvent::Attached{kIpad}}, {ListenEvent::Detached{3}}};
  // Whole, and one byte at a time: the same events.
  ListenInterpreter whole;
  EXPECT_EQ(whole.push(stream), expected);
  ListenInterpreter bytewise;
  Events events;
  // A push may return no events while a frame is still incomplete; all events gathered across the
  // pushes must equal the single push.
  for (const std::uint8_t byte : stream) {
    for (ListenEvent& event : bytewise.push(ByteView(&byte, 1)))
      events.push_back(std::move(event));
  }
  EXPECT_EQ(events, expected);
}

TEST(ListenInterpreter, FailsWithTheTextOfEachFault) {
  const struct {
    const char* what;
    Bytes stream;
    Events expected;
  } cases[] = {
      {"notification first",
       usbmux_message(0, detached_body("3")),
       {failed("usbmuxd sent a notification before the Listen result")}},
      {"other message first",
       usbmux_message(1, plist_dict("<key>MessageType</key><string>Paired</string>")),
       {failed("usbmuxd sent a notification before the Listen result")}},
      {"refused",
       usbmux_message(1, result_body("1")),
       {failed("usbmuxd refused Listen: BadCommand")}},
      {"refused with an unnamed code",
       usbmux_message(1, result_body("5")),
       {failed("usbmuxd refused Listen: Other(5)")}},
      {"Ok under the Connect tag",
       usbmux_message(2, result_body("0")),
       {failed("usbmuxd refused Listen: Ok")}},
      {"bad header",
       usbmux_message(1, result_body("0"), 1, 7),
       {failed("malformed usbmuxd message: BadMessageType(7)")}},
      {"bad body",
       usbmux_message(1, "not a plist"),
       {failed("malformed usbmuxd message: NotAPlist")}},
      {"bad notification while listening",
       join({usbmux_message(1, result_body("0")), usbmux_message(0, attached_body("0", ""))}),
       {accepted(), failed("malformed usbmuxd message: BadValue(\"DeviceID\")")}},
      {"nothing after a failure",
       join({usbmux_message(1, result_body("3")), usbmux_message(1, result_body("0"))}),
       {failed("usbmuxd refused Listen: ConnectionRefused")}},
  };
  // The "Ok under the Connect tag" case shows the tag matters: a Result of 0 arriving with tag 2
  // is still a refusal.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ListenInterpreter interpreter;
    EXPECT_EQ(interpreter.push(c.stream), c.expected);
    // Even a well-formed Detached notification gives nothing after a failure, whichever fault
    // caused it.
    EXPECT_TRUE(interpreter.push(usbmux_message(0, detached_body("3"))).empty());
  }
}

}  // namespace
}  // namespace tamrin
