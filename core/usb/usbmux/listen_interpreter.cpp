#include "core/usb/usbmux/listen_interpreter.hpp"

#include <fmt/format.h>

namespace tamrin {

namespace {

ListenEvent failed(std::string reason) {
  return ListenEvent{ListenEvent::Failed{std::move(reason)}};
}

ListenEvent malformed(const UsbmuxError& error) {
  return failed(fmt::format("malformed usbmuxd message: {}", display_text(error)));
}

}  // namespace

std::vector<ListenEvent> ListenInterpreter::push(ByteView bytes) {
  std::vector<ListenEvent> events;
  while (state_ != State::Finished && !bytes.empty()) {
    UsbmuxDecoder::Step step = decoder_.advance(bytes);
    bytes = bytes.subspan(step.consumed);
    std::optional<ListenEvent> event;
    if (step.error)
      event = malformed(*step.error);
    else if (step.frame)
      event = interpret(*step.frame);
    if (!event)
      continue;
    if (std::holds_alternative<ListenEvent::Failed>(event->value))
      state_ = State::Finished;
    events.push_back(std::move(*event));
  }
  return events;
}

std::optional<ListenEvent> ListenInterpreter::interpret(const UsbmuxFrame& frame) {
  auto message = decode_usbmux_body(frame.body);
  if (!message)
    return malformed(message.error());

  if (state_ == State::WaitingForResult) {
    const auto* result = std::get_if<UsbmuxMessage::Result>(&message->value);
    if (result == nullptr)
      return failed("usbmuxd sent a notification before the Listen result");
    if (result->reply.kind != UsbmuxReply::Kind::Ok || frame.tag != kListenTag)
      return failed(fmt::format("usbmuxd refused Listen: {}", display_text(result->reply)));
    state_ = State::Listening;
    return ListenEvent{ListenEvent::Accepted{}};
  }

  if (auto* attached = std::get_if<UsbmuxMessage::Attached>(&message->value))
    return ListenEvent{std::move(*attached)};
  if (const auto* detached = std::get_if<UsbmuxMessage::Detached>(&message->value))
    return ListenEvent{*detached};
  // Late results and messages of other types carry nothing for a listener.
  return std::nullopt;
}

}  // namespace tamrin
