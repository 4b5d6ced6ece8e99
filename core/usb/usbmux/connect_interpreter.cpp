#include "core/usb/usbmux/connect_interpreter.hpp"

#include <fmt/format.h>

#include "core/usb/usbmux/usbmux_message.hpp"

namespace tamrin {

std::optional<ConnectOutcome> ConnectInterpreter::push(ByteView bytes) {
  while (state_ == State::WaitingForReply && !bytes.empty()) {
    UsbmuxDecoder::Step step = decoder_.advance(bytes);
    bytes = bytes.subspan(step.consumed);
    if (step.error)
      return fail(fmt::format("malformed usbmuxd reply: {}", display_text(*step.error)));
    if (!step.frame)
      continue;
    if (step.frame->tag != kConnectTag)
      return fail("usbmuxd answered another request");
    const auto message = decode_usbmux_body(step.frame->body);
    if (!message)
      return fail(fmt::format("malformed usbmuxd reply: {}", display_text(message.error())));
    const auto* result = std::get_if<UsbmuxMessage::Result>(&message->value);
    if (result == nullptr)
      return fail(fmt::format("usbmuxd sent {} instead of a Connect result", debug_text(*message)));
    if (result->reply.kind != UsbmuxReply::Kind::Ok)
      return fail(fmt::format("usbmuxd Connect failed: {}", display_text(result->reply)));
    state_ = State::Open;
    return ConnectOutcome{ConnectOutcome::Opened{Bytes(bytes.begin(), bytes.end())}};
  }
  return std::nullopt;
}

std::optional<ConnectOutcome> ConnectInterpreter::check_timeout(std::uint64_t now) {
  if (state_ != State::WaitingForReply || now < sent_at_ || now - sent_at_ < kConnectReplyTimeoutNs)
    return std::nullopt;
  return fail("no Connect result from usbmuxd");
}

ConnectOutcome ConnectInterpreter::fail(std::string reason) {
  state_ = State::Closed;
  return ConnectOutcome{ConnectOutcome::Failed{std::move(reason)}};
}

}  // namespace tamrin
