// Properties of the usbmuxd client protocol layer:
// - the header decoder never buffers a body beyond the 64 KiB limit, accounts for every input
//   byte, and cuts the same messages from the stream however it is chunked;
// - the property-list reader refuses text over the limit, and a dictionary of strings and integers
//   that it reads writes back as text that reads to the same dictionary;
// - the body decoder and both interpreters take any bytes; a device it reports has an id in range
//   and a failed interpreter says nothing more.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "core/usb/usbmux/connect_interpreter.hpp"
#include "core/usb/usbmux/listen_interpreter.hpp"
#include "core/usb/usbmux/plist_reader.hpp"
#include "core/usb/usbmux/plist_writer.hpp"
#include "core/usb/usbmux/usbmux_header.hpp"
#include "core/usb/usbmux/usbmux_message.hpp"

namespace {

using namespace tamrin;

void check(bool condition) {
  if (!condition)
    std::abort();
}

struct Cut {
  std::vector<UsbmuxFrame> frames;
  std::optional<UsbmuxError> error;
};

Cut cut(ByteView stream, std::size_t chunk) {
  UsbmuxDecoder decoder;
  Cut out;
  while (!stream.empty() && !out.error) {
    ByteView piece = stream.first(std::min(chunk, stream.size()));
    stream = stream.subspan(piece.size());
    while (!piece.empty() && !out.error) {
      auto step = decoder.advance(piece);
      check(step.consumed > 0 && step.consumed <= piece.size());
      piece = piece.subspan(step.consumed);
      if (step.frame) {
        check(!step.frame->body.empty() &&
              step.frame->body.size() <= kUsbmuxMessageLimit - kUsbmuxHeaderSize);
        out.frames.push_back(std::move(*step.frame));
      }
      out.error = step.error;
    }
  }
  return out;
}

void check_header(ByteView data) {
  const Cut whole = cut(data, data.size());
  const std::size_t chunk = data.empty() ? 1 : data[0] % 17 + 1;
  const Cut pieces = cut(data, chunk);
  check(whole.frames == pieces.frames && whole.error == pieces.error);
}

void check_plist(std::string_view text) {
  const auto value = read_plist(text);
  if (!value)
    return;
  check(text.size() <= kPlistSizeLimit);
  const auto* dict = std::get_if<PlistDict>(&value->value);
  if (dict == nullptr)
    return;
  std::vector<PlistEntry> entries;
  for (const auto& [key, entry] : *dict) {
    if (const auto* text_value = std::get_if<std::string>(&entry.value))
      entries.push_back({key, *text_value});
    else if (const auto* number = std::get_if<std::int64_t>(&entry.value))
      entries.push_back({key, *number});
    else
      return;
  }
  const std::string written = write_plist(entries);
  // Escaping may grow the text past what the reader takes.
  if (written.size() > kPlistSizeLimit)
    return;
  const auto again = read_plist(written);
  check(again && *again == *value);
}

void check_decoders(ByteView data) {
  if (const auto message = decode_usbmux_body(data)) {
    if (const auto* attached = std::get_if<UsbmuxMessage::Attached>(&message->value))
      check(attached->device.device_id >= 1 && attached->device.device_id <= 2147483647);
  }

  ListenInterpreter listen;
  bool finished = false;
  for (const ListenEvent& event : listen.push(data)) {
    check(!finished);
    finished = std::holds_alternative<ListenEvent::Failed>(event.value);
  }
  if (finished)
    check(listen.push(data).empty());

  ConnectInterpreter connect(0);
  if (connect.push(data))
    check(!connect.push(data) && !connect.check_timeout(kConnectReplyTimeoutNs));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView bytes(data, size);
  check_header(bytes);
  check_plist({reinterpret_cast<const char*>(data), size});
  check_decoders(bytes);
  return 0;
}
