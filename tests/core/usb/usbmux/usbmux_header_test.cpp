/*
 * Tests usbmux framing. frame_usbmux_message writes a 16-byte little-endian header of total
 * length, version 1, type 8 and tag, followed by the body. UsbmuxDecoder takes bytes through
 * advance, which reports how many it consumed and at most one frame or one error. Header fields
 * are checked in the order length, version, type, and a bad header is reported as soon as its 16
 * bytes arrive. The display_text forms of UsbmuxError are pinned as well.
 */
#include "core/usb/usbmux/usbmux_header.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "core/usb/usbmux/usbmux_error.hpp"
#include "tests/support/usbmux_bytes.hpp"

namespace tamrin {
namespace {

struct Decoded {
  std::vector<UsbmuxFrame> frames;
  std::optional<UsbmuxError> error;
};

// Feeds `bytes` in chunks of `chunk` bytes (everything at once for 0) until the first error.
Decoded decode(const Bytes& bytes, std::size_t chunk = 0) {
  UsbmuxDecoder decoder;
  Decoded out;
  ByteView rest(bytes);
  while (!rest.empty() && !out.error) {
    // A chunk size of 0 hands over all remaining bytes at once.
    ByteView piece = chunk == 0 ? rest : rest.first(std::min(chunk, rest.size()));
    rest = rest.subspan(piece.size());
    while (!piece.empty() && !out.error) {
      auto step = decoder.advance(piece);
      // Each advance must consume at least one byte, or this inner loop would never end.
      EXPECT_TRUE(step.consumed > 0);
      piece = piece.subspan(step.consumed);
      if (step.frame)
        out.frames.push_back(std::move(*step.frame));
      // Any error ends both loops, so frames after the first error are never collected.
      out.error = step.error;
    }
  }
  return out;
}

Bytes text(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

TEST(UsbmuxHeader, FramesABodyWithLengthVersionTypeAndTag) {
  const Bytes body = text("<plist/>");
  // 24 is the 16-byte header plus the 8 body bytes; then come version 1, type 8 and tag 2.
  const Bytes expected = {24, 0, 0, 0, 1, 0, 0, 0, 8, 0, 0, 0, 2, 0, 0, 0};
  Bytes framed = frame_usbmux_message(2, body);
  EXPECT_EQ(Bytes(framed.begin(), framed.begin() + 16), expected);
  EXPECT_EQ(Bytes(framed.begin() + 16, framed.end()), body);
}

TEST(UsbmuxHeader, ChecksLengthThenVersionThenType) {
  // A header with the given fields and a one-byte body, whatever the length says.
  const auto header = [](std::uint32_t length, std::uint32_t version, std::uint32_t type) {
    Bytes bytes;
    put_u32(bytes, length);
    put_u32(bytes, version);
    put_u32(bytes, type);
    put_u32(bytes, 1);
    // A length from 17 to 65536 gets exactly length − 16 body bytes. Other lengths get one byte,
    // since the header alone must fail.
    bytes.resize(bytes.size() + (length > 16 && length <= 65536 ? length - 16 : 1), 'x');
    return bytes;
  };
  // Valid lengths run from 17 (a one-byte body) to 65536. When several fields are bad, the case
  // checks that the first in order is the one reported.
  const struct {
    const char* what;
    Bytes bytes;
    std::optional<UsbmuxError> error;
  } cases[] = {
      {"length 16, an empty body", header(16, 1, 8), UsbmuxError::bad_length(16)},
      {"length 17", header(17, 1, 8), std::nullopt},
      {"length 65536", header(65536, 1, 8), std::nullopt},
      {"length 65537", header(65537, 1, 8), UsbmuxError::bad_length(65537)},
      {"length 0", header(0, 1, 8), UsbmuxError::bad_length(0)},
      {"length 0xFFFFFFFF", header(0xFFFFFFFF, 1, 8), UsbmuxError::bad_length(0xFFFFFFFF)},
      {"version 0", header(17, 0, 8), UsbmuxError::bad_version(0)},
      {"version 2", header(17, 2, 8), UsbmuxError::bad_version(2)},
      {"binary message type", header(17, 1, 7), UsbmuxError::bad_message_type(7)},
      {"bad length and version", header(16, 0, 7), UsbmuxError::bad_length(16)},
      {"bad version and type", header(17, 0, 7), UsbmuxError::bad_version(0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Decoded decoded = decode(c.bytes);
    EXPECT_EQ(decoded.error, c.error);
    if (!c.error) {
      ASSERT_EQ(decoded.frames.size(), 1u);
      // The single frame's body plus the header must account for every byte fed, so the decoder
      // took exactly what the length said.
      EXPECT_EQ(decoded.frames[0].body.size() + 16, c.bytes.size());
    }
  }
}

TEST(UsbmuxHeader, PrintsErrorsWithTheirData) {
  EXPECT_EQ(display_text(UsbmuxError::bad_length(16)), "BadLength(16)");
  EXPECT_EQ(display_text(UsbmuxError::bad_version(2)), "BadVersion(2)");
  EXPECT_EQ(display_text(UsbmuxError::bad_message_type(7)), "BadMessageType(7)");
  EXPECT_EQ(display_text(UsbmuxError::not_a_plist()), "NotAPlist");
  EXPECT_EQ(display_text(UsbmuxError::missing_key("Number")), "MissingKey(\"Number\")");
  EXPECT_EQ(display_text(UsbmuxError::bad_value("Properties.DeviceID")),
            "BadValue(\"Properties.DeviceID\")");
}

TEST(UsbmuxHeader, ChunkingDoesNotChangeWhatIsDecoded) {
  Bytes stream = usbmux_message(1, "first");
  const Bytes second = usbmux_message(7, "the second body");
  const Bytes third = usbmux_message(2, "3");
  stream.insert(stream.end(), second.begin(), second.end());
  stream.insert(stream.end(), third.begin(), third.end());
  const std::vector<UsbmuxFrame> expected = {
      {text("first"), 1}, {text("the second body"), 7}, {text("3"), 2}};
  // Every chunk size, from whole-stream to one past each split point, must yield the same three
  // frames.
  for (std::size_t chunk = 0; chunk <= stream.size(); ++chunk) {
    SCOPED_TRACE(chunk);
    const Decoded decoded = decode(stream, chunk);
    EXPECT_FALSE(decoded.error);
    EXPECT_EQ(decoded.frames, expected);
  }
}

TEST(UsbmuxHeader, ReportsABadHeaderBeforeItsBodyArrives) {
  Bytes stream = usbmux_message(1, "ok");
  Bytes bad;
  // 1'000'000 exceeds the 65536 bound, so the header fails at once, with no body following it,
  // after the valid frame before it.
  put_u32(bad, 1'000'000);
  put_u32(bad, 1);
  put_u32(bad, 8);
  put_u32(bad, 1);
  stream.insert(stream.end(), bad.begin(), bad.end());
  const Decoded decoded = decode(stream);
  ASSERT_EQ(decoded.frames.size(), 1u);
  EXPECT_EQ(decoded.error, UsbmuxError::bad_length(1'000'000));
}

}  // namespace
}  // namespace tamrin
