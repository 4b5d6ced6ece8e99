#include "core/usb/usbmux/usbmux_header.hpp"

#include <algorithm>

#include "core/wire/wire_reader.hpp"
#include "core/wire/wire_writer.hpp"

namespace tamrin {

Bytes frame_usbmux_message(std::uint32_t tag, ByteView body) {
  Bytes message;
  message.reserve(kUsbmuxHeaderSize + body.size());
  put_u32(message, static_cast<std::uint32_t>(body.size() + kUsbmuxHeaderSize));
  put_u32(message, kUsbmuxVersion);
  put_u32(message, kUsbmuxPlistType);
  put_u32(message, tag);
  message.insert(message.end(), body.begin(), body.end());
  return message;
}

UsbmuxDecoder::Step UsbmuxDecoder::advance(ByteView input) {
  Step step;
  if (header_filled_ < kUsbmuxHeaderSize) {
    const std::size_t take = std::min(kUsbmuxHeaderSize - header_filled_, input.size());
    std::copy_n(input.begin(), take, header_.begin() + header_filled_);
    header_filled_ += take;
    step.consumed = take;
    if (header_filled_ < kUsbmuxHeaderSize)
      return step;

    WireReader reader(header_);
    const std::uint32_t length = *reader.read_u32();
    const std::uint32_t version = *reader.read_u32();
    const std::uint32_t type = *reader.read_u32();
    tag_ = *reader.read_u32();
    if (length <= kUsbmuxHeaderSize || length > kUsbmuxMessageLimit) {
      step.error = UsbmuxError::bad_length(length);
      return step;
    }
    if (version != kUsbmuxVersion) {
      step.error = UsbmuxError::bad_version(version);
      return step;
    }
    if (type != kUsbmuxPlistType) {
      step.error = UsbmuxError::bad_message_type(type);
      return step;
    }
    body_length_ = length - kUsbmuxHeaderSize;
    body_.clear();
    body_.reserve(body_length_);
  }

  const ByteView rest = input.subspan(step.consumed);
  const std::size_t take = std::min(body_length_ - body_.size(), rest.size());
  body_.insert(body_.end(), rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(take));
  step.consumed += take;
  if (body_.size() == body_length_) {
    step.frame = UsbmuxFrame{std::move(body_), tag_};
    body_ = {};
    header_filled_ = 0;
  }
  return step;
}

}  // namespace tamrin
