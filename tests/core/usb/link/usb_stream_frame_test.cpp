/*
 * Exercises the USB stream link's framing. A splitter turns chunks of a byte stream into payloads,
 * where each frame is a two-byte big-endian length followed by that many body bytes. The tests
 * also cover the fixed hello and keep-alive frames, the check of the iPad's first payload, the
 * classing of later payloads, and the text of close reasons. Each table case runs on its own fresh
 * object, so no state carries from one case to the next.
 */
#include "core/usb/link/usb_stream_frame.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/usb/link/usb_hello.hpp"
#include "core/usb/link/usb_stream_close.hpp"
#include "tests/support/usb_stream_bytes.hpp"

namespace tamrin {
namespace {

Bytes filled(std::size_t size, std::uint8_t value) {
  return Bytes(size, value);
}

TEST(UsbFrameSplitter, CutsStreamsIntoPayloads) {
  struct Case {
    std::string name;
    std::vector<Bytes> chunks;
    std::vector<Bytes> payloads;
    std::optional<UsbFramingError> error;
  };
  // 288 bytes is the largest body accepted. The "289 bytes" case has prefix 0x01 0x21, which is 1
  // * 256 + 33 = 289, and that gives Oversize.
  const Bytes big = filled(288, 0xAB);
  const std::vector<Case> cases{
      {"one frame", {usb_frame({1, 2, 3})}, {{1, 2, 3}}, std::nullopt},
      {"largest frame", {usb_frame(big)}, {big}, std::nullopt},
      {"two frames in one chunk",
       {joined({usb_frame({1}), usb_frame({2, 2})})},
       {{1}, {2, 2}},
       std::nullopt},
      {"length split from body", {{0x00}, {0x03, 7}, {8, 9}}, {{7, 8, 9}}, std::nullopt},
      {"unfinished frame waits", {{0x00, 0x05, 1, 2}}, {}, std::nullopt},
      {"zero length", {{0x00, 0x00, 1}}, {}, UsbFramingError{UsbFramingError::Kind::ZeroLength, 0}},
      {"289 bytes", {{0x01, 0x21}}, {}, UsbFramingError{UsbFramingError::Kind::Oversize, 289}},
      {"65535 bytes", {{0xFF, 0xFF}}, {}, UsbFramingError{UsbFramingError::Kind::Oversize, 65535}},
      {"good frame before a bad one",
       {joined({usb_frame({5}), {0x00, 0x00}})},
       {{5}},
       UsbFramingError{UsbFramingError::Kind::ZeroLength, 0}},
      {"nothing after a fault",
       {{0x00, 0x00}, usb_frame({1})},
       {},
       UsbFramingError{UsbFramingError::Kind::ZeroLength, 0}},
  };
  // Payloads from every push are gathered in order, while error keeps only the latest one
  // reported, so a fault after good frames still leaves those frames collected.
  for (const Case& c : cases) {
    UsbFrameSplitter splitter;
    std::vector<Bytes> payloads;
    std::optional<UsbFramingError> error;
    for (const Bytes& chunk : c.chunks) {
      UsbFrameSplitter::Output output = splitter.push(chunk);
      payloads.insert(payloads.end(), output.payloads.begin(), output.payloads.end());
      // output.error is a variant, and only its UsbFramingError alternative counts as a fault.
      if (const auto* e = std::get_if<UsbFramingError>(&output.error))
        error = *e;
    }
    EXPECT_EQ(payloads, c.payloads) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
  }
}

TEST(UsbStreamFrames, ConnectorFramesOnTheWire) {
  EXPECT_EQ(usb_hello_frame(), kConnectorHelloFrame);
  EXPECT_EQ(usb_keepalive_frame(), kKeepAliveFrame);
  EXPECT_EQ(frame_usb_payload(filled(288, 1)), usb_frame(filled(288, 1)));
  // Framing prepends the body's length as two bytes, so the one-byte body {9} becomes {0x00, 0x01,
  // 9}.
  EXPECT_EQ(frame_usb_payload(Bytes{9}), (Bytes{0x00, 0x01, 9}));
}

TEST(UsbStreamFrames, IpadHelloChecks) {
  struct Case {
    std::string name;
    Bytes payload;
    std::optional<std::string> close;
  };
  // The hello payload is eight bytes, so one byte more or one byte fewer gives the 9- and 7-byte
  // cases.
  Bytes long_hello = usb_hello_payload();
  long_hello.push_back(0);
  Bytes short_hello = usb_hello_payload();
  short_hello.pop_back();
  Bytes bad_magic = usb_hello_payload();
  bad_magic[0] = 0x49;
  // Going by the case names, usb_hello_payload takes version, role and then the reserved value.
  // Role 1 is the iPad and role 2 is our own, while other roles or a set reserved value read as
  // NotHello. Version 258 shows the version is not cut down to one byte, since 258 mod 256 would
  // be 2 and would pass.
  const std::vector<Case> cases{
      {"iPad hello", usb_hello_payload(), std::nullopt},
      {"our own role", usb_hello_payload(2, 2), "WrongRole"},
      {"version 3", usb_hello_payload(3, 1), "VersionMismatch { peer: 3 }"},
      {"version 258", usb_hello_payload(258, 1), "VersionMismatch { peer: 258 }"},
      {"role 0", usb_hello_payload(2, 0), "NotHello"},
      {"role 3", usb_hello_payload(2, 3), "NotHello"},
      {"reserved set", usb_hello_payload(2, 1, 1), "NotHello"},
      {"9 bytes", long_hello, "NotHello"},
      {"7 bytes", short_hello, "NotHello"},
      {"wrong magic", bad_magic, "NotHello"},
      {"keep-alive first", kUsbKeepAlivePayload, "NotHello"},
      // Role comes before version: a connector hello of another version is still WrongRole.
      {"own role, other version", usb_hello_payload(3, 2), "WrongRole"},
  };
  for (const Case& c : cases) {
    const std::optional<UsbStreamClose> close = check_usb_hello(c.payload);
    // ASSERT ends the whole test on a mismatch, so *c.close is only read when both sides hold a
    // value.
    ASSERT_EQ(close.has_value(), c.close.has_value()) << c.name;
    if (close) {
      EXPECT_EQ(display_text(*close), *c.close) << c.name;
    }
  }
}

TEST(UsbStreamFrames, EstablishedFrameKinds) {
  struct Case {
    Bytes payload;
    UsbFrameKind kind;
  };
  Bytes hello_prefix{0x48, 0x54, 0x4E, 0x4C};
  // Only the exact keep-alive payload is KeepAlive; adding one trailing byte makes it an ordinary
  // Payload.
  Bytes keepalive_plus = kUsbKeepAlivePayload;
  keepalive_plus.push_back(0);
  // A payload that starts with the four hello_prefix bytes counts as DuplicateHello even without
  // the rest of a hello.
  const std::vector<Case> cases{
      {kUsbKeepAlivePayload, UsbFrameKind::KeepAlive},
      {keepalive_plus, UsbFrameKind::Payload},
      {Bytes{0x4B, 0x54, 0x4E}, UsbFrameKind::Payload},
      {hello_prefix, UsbFrameKind::DuplicateHello},
      {usb_hello_payload(), UsbFrameKind::DuplicateHello},
      {Bytes{0x4C, 0x55, 2, 1}, UsbFrameKind::Payload},
      {Bytes{1}, UsbFrameKind::Payload},
  };
  for (const Case& c : cases)
    EXPECT_EQ(classify_usb_frame(c.payload), c.kind) << ::testing::PrintToString(c.payload);
}

TEST(UsbStreamFrames, CloseTexts) {
  // Framing closes nest the framing error's text inside their own, and Oversize adds the rejected
  // length.
  const std::vector<std::pair<UsbStreamClose, std::string>> cases{
      {{UsbStreamClose::Kind::NotHello, 0, {}}, "NotHello"},
      {{UsbStreamClose::Kind::DuplicateHello, 0, {}}, "DuplicateHello"},
      {{UsbStreamClose::Kind::HelloTimeout, 0, {}}, "HelloTimeout"},
      {{UsbStreamClose::Kind::Framing, 0, {UsbFramingError::Kind::ZeroLength, 0}},
       "Framing(ZeroLength)"},
      {{UsbStreamClose::Kind::Framing, 0, {UsbFramingError::Kind::Oversize, 300}},
       "Framing(Oversize(300))"},
  };
  for (const auto& [reason, text] : cases)
    EXPECT_EQ(display_text(reason), text);
}

}  // namespace
}  // namespace tamrin
