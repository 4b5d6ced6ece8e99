#include "core/usb/link/usb_link_machine.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "core/usb/link/usb_hello.hpp"
#include "core/usb/link/usb_retry_delays.hpp"
#include "core/usb/usbmux/device_filter.hpp"
#include "core/usb/usbmux/usbmux_request.hpp"

namespace tamrin {

namespace {

constexpr std::uint64_t kMillisecond = 1'000'000;
constexpr std::uint64_t kHelloTimeout = 2000 * kMillisecond;
constexpr std::uint64_t kKeepAliveInterval = 250 * kMillisecond;
constexpr std::uint64_t kRefusalDelay = 2000 * kMillisecond;

}  // namespace

class UsbLinkMachine::Step {
 public:
  explicit Step(std::uint64_t now) : now(now) {}

  void report(UsbEvent event) { actions.push_back(UsbAction{UsbAction::Report{std::move(event)}}); }
  void open(UsbSocketTag socket) { actions.push_back(UsbAction{UsbAction::Open{socket}}); }
  void drop(UsbSocketTag socket) { actions.push_back(UsbAction{UsbAction::Drop{socket}}); }

  const std::uint64_t now;
  std::vector<UsbAction> actions;
};

UsbLinkMachine::UsbLinkMachine(UsbLinkSettings settings, UsbSocketWrite write)
    : settings_(std::move(settings)), write_(std::move(write)) {}

std::vector<UsbAction> UsbLinkMachine::tick(std::uint64_t now) {
  Step step(now);
  if (!running_)
    return {};

  if (next_listen_ && now >= *next_listen_)
    attempt_listen(step);

  for (auto it = links_.begin(); it != links_.end();) {
    const std::uint32_t device_id = it->first;
    Link& link = it->second;
    ++it;
    if (link.phase == LinkPhase::WaitingForConnect) {
      if (auto outcome = link.connect.check_timeout(now))
        close_link(step, device_id, std::get<ConnectOutcome::Failed>(outcome->value).reason, true);
    } else if (link.phase == LinkPhase::WaitingForHello &&
               now - link.hello_since >= kHelloTimeout) {
      close_link(step, device_id,
                 fmt::format("stream closed: {}", display_text(UsbStreamClose{
                                                      UsbStreamClose::Kind::HelloTimeout, 0, {}})),
                 true);
    }
  }

  for (auto& [device_id, device] : devices_) {
    if (device.state == DeviceState::Scheduled && now >= device.next_attempt)
      start_connection(step, device_id, device);
  }

  for (auto it = links_.begin(); it != links_.end();) {
    const std::uint32_t device_id = it->first;
    Link& link = it->second;
    ++it;
    if (!link.pending.empty())
      flush(step, device_id, link);
  }

  if (now - last_keepalive_ >= kKeepAliveInterval) {
    last_keepalive_ = now;
    const Bytes keepalive = usb_keepalive_frame();
    for (auto it = links_.begin(); it != links_.end();) {
      const std::uint32_t device_id = it->first;
      Link& link = it->second;
      ++it;
      if (link.phase != LinkPhase::Established || !link.pending.empty())
        continue;
      if (!write_whole(UsbLinkId{device_id, link.serial}, keepalive))
        close_link(step, device_id, "keepalive could not be sent", true);
    }
  }
  return std::move(step.actions);
}

std::optional<std::uint64_t> UsbLinkMachine::next_due(std::uint64_t now) const {
  if (!running_)
    return std::nullopt;
  if (!links_.empty())
    return now;
  std::optional<std::uint64_t> due = next_listen_;
  for (const auto& [device_id, device] : devices_) {
    if (device.state == DeviceState::Scheduled && (!due || device.next_attempt < *due))
      due = device.next_attempt;
  }
  return due;
}

void UsbLinkMachine::attempt_listen(Step& step) {
  next_listen_.reset();
  ++listen_attempts_;
  ++listen_generation_;
  listen_ = Listen{listen_generation_, std::nullopt, std::nullopt};
  step.open(UsbListenSocket{listen_generation_});
}

std::vector<UsbAction> UsbLinkMachine::socket_opened(const UsbSocketTag& socket,
                                                     std::uint64_t now) {
  Step step(now);
  if (const auto* listen_socket = std::get_if<UsbListenSocket>(&socket)) {
    if (!listen_ || listen_->generation != listen_socket->generation || listen_->interpreter)
      return {};
    const Bytes request = build_listen(settings_.client_version, settings_.prog_name);
    if (request.size() > kUsbPendingLimit || !write_whole(socket, request)) {
      listen_failure(step, "cannot send Listen to usbmuxd");
    } else {
      listen_->interpreter.emplace();
    }
    return std::move(step.actions);
  }

  const auto& id = std::get<UsbLinkId>(socket);
  Link* link = find_link(id);
  if (link == nullptr)
    return {};
  const Bytes request = build_connect(static_cast<std::uint32_t>(id.device_id), settings_.ipad_port,
                                      settings_.client_version, settings_.prog_name);
  if (request.size() > kUsbPendingLimit || !write_whole(socket, request))
    close_link(step, static_cast<std::uint32_t>(id.device_id), "cannot send Connect to usbmuxd",
               true);
  else
    link->connect = ConnectInterpreter(now);
  return std::move(step.actions);
}

std::vector<UsbAction> UsbLinkMachine::socket_open_failed(const UsbSocketTag& socket,
                                                          const std::string& error,
                                                          std::uint64_t now) {
  Step step(now);
  if (const auto* listen_socket = std::get_if<UsbListenSocket>(&socket)) {
    if (!listen_ || listen_->generation != listen_socket->generation || listen_->interpreter)
      return {};
    listen_failure(
        step, fmt::format("cannot reach usbmuxd at {}: {}", settings_.usbmuxd_addr_text, error));
    return std::move(step.actions);
  }
  const auto& id = std::get<UsbLinkId>(socket);
  if (find_link(id) != nullptr)
    close_link(step, static_cast<std::uint32_t>(id.device_id),
               fmt::format("cannot reach usbmuxd: {}", error), true);
  return std::move(step.actions);
}

std::vector<UsbAction> UsbLinkMachine::socket_bytes(const UsbSocketTag& socket, ByteView bytes,
                                                    std::uint64_t now) {
  Step step(now);
  if (const auto* listen_socket = std::get_if<UsbListenSocket>(&socket)) {
    if (!listen_ || listen_->generation != listen_socket->generation || !listen_->interpreter)
      return {};
    for (ListenEvent& event : listen_->interpreter->push(bytes)) {
      handle_listen_event(step, std::move(event));
      // A failure has dropped the connection; whatever else it sent no longer counts.
      if (!listen_ || listen_->generation != listen_socket->generation)
        break;
    }
    return std::move(step.actions);
  }
  const auto& id = std::get<UsbLinkId>(socket);
  if (find_link(id) != nullptr)
    link_bytes(step, static_cast<std::uint32_t>(id.device_id), bytes);
  return std::move(step.actions);
}

std::vector<UsbAction> UsbLinkMachine::socket_ended(const UsbSocketTag& socket, std::uint64_t now) {
  Step step(now);
  if (const auto* listen_socket = std::get_if<UsbListenSocket>(&socket)) {
    if (listen_ && listen_->generation == listen_socket->generation)
      listen_failure(step, "usbmuxd closed the listen connection");
    return std::move(step.actions);
  }
  const auto& id = std::get<UsbLinkId>(socket);
  if (find_link(id) != nullptr)
    close_link(step, static_cast<std::uint32_t>(id.device_id),
               "the iPad or usbmuxd closed the connection", true);
  return std::move(step.actions);
}

void UsbLinkMachine::handle_listen_event(Step& step, ListenEvent event) {
  if (std::holds_alternative<ListenEvent::Accepted>(event.value)) {
    listen_attempts_ = 0;
    listen_->accepted_at = step.now;
    step.report(UsbEvent{UsbEvent::Listening{}});
  } else if (auto* attached = std::get_if<ListenEvent::Attached>(&event.value)) {
    const DeviceVerdict verdict =
        filter_device(attached->device, DeviceFilter{settings_.accept_any_product});
    const std::uint32_t device_id = attached->device.device_id;
    // A device already in the table keeps its entry and its link; the notification repeats
    // what is known.
    if (verdict == DeviceVerdict::Accept && settings_.auto_connect && !devices_.contains(device_id))
      devices_.emplace(device_id, DeviceEntry{attached->device, DeviceState::Scheduled, step.now});
    step.report(UsbEvent{UsbEvent::DeviceAttached{std::move(attached->device), verdict}});
  } else if (const auto* detached = std::get_if<ListenEvent::Detached>(&event.value)) {
    devices_.erase(detached->device_id);
    if (links_.contains(detached->device_id))
      close_link(step, detached->device_id, "cable detached", false);
    step.report(UsbEvent{UsbEvent::DeviceDetached{detached->device_id}});
  } else {
    listen_failure(step, std::get<ListenEvent::Failed>(event.value).reason);
  }
}

void UsbLinkMachine::listen_failure(Step& step, const std::string& reason) {
  std::optional<std::uint64_t> accepted_at;
  if (listen_) {
    accepted_at = listen_->accepted_at;
    step.drop(UsbListenSocket{listen_->generation});
    listen_.reset();
  }
  while (!devices_.empty()) {
    const std::uint32_t device_id = devices_.begin()->first;
    devices_.erase(devices_.begin());
    if (links_.contains(device_id))
      close_link(step, device_id, "usbmuxd connection lost", false);
    step.report(UsbEvent{UsbEvent::DeviceDetached{device_id}});
  }
  const bool retrying = running_ && !gave_up_listening();
  if (retrying) {
    next_listen_ = step.now + (accepted_at ? relisten_delay(*accepted_at, step.now)
                                           : listen_retry_delay(listen_attempts_));
  } else if (running_) {
    next_listen_ = step.now + kListenPollDelay;
  }
  step.report(UsbEvent{UsbEvent::ListenFailed{reason, retrying}});
}

std::uint64_t UsbLinkMachine::relisten_delay(std::uint64_t accepted_at, std::uint64_t now) {
  // A listen that usbmuxd dropped is made again at once; but a usbmuxd that drops every listen as
  // soon as it accepts it is asked no more often than the ladder's first step.
  const std::uint64_t floor = listen_retry_delay(1);
  if (now - accepted_at >= floor)
    relistened_at_once_ = false;
  const std::uint64_t delay = relistened_at_once_ ? floor : 0;
  relistened_at_once_ = true;
  return delay;
}

bool UsbLinkMachine::gave_up_listening() const {
  return settings_.max_listen_attempts && listen_attempts_ >= *settings_.max_listen_attempts;
}

void UsbLinkMachine::start_connection(Step& step, std::uint32_t device_id, DeviceEntry& device) {
  device.state = DeviceState::Connecting;
  ++device.attempts;
  const UsbLinkId id{device_id, ++next_serial_};
  // A socket that does not open within the reply's time limit is caught by it too; the limit
  // starts again when the request is sent.
  links_.emplace(
      device_id,
      Link{
          id.serial, LinkPhase::WaitingForConnect, ConnectInterpreter(step.now), 0, {}, {}, false});
  step.open(id);
}

void UsbLinkMachine::link_bytes(Step& step, std::uint32_t device_id, ByteView bytes) {
  Link& link = links_.at(device_id);
  if (link.phase != LinkPhase::WaitingForConnect) {
    link_frames(step, device_id, bytes);
    return;
  }
  std::optional<ConnectOutcome> outcome = link.connect.push(bytes);
  if (!outcome)
    return;
  if (auto* failed = std::get_if<ConnectOutcome::Failed>(&outcome->value)) {
    close_link(step, device_id, failed->reason, true);
    return;
  }
  link.phase = LinkPhase::WaitingForHello;
  link.hello_since = step.now;
  if (!write_whole(UsbLinkId{device_id, link.serial}, usb_hello_frame())) {
    close_link(step, device_id, "cannot send hello", true);
    return;
  }
  const Bytes stream_start =
      std::move(std::get<ConnectOutcome::Opened>(outcome->value).stream_start);
  if (!stream_start.empty())
    link_frames(step, device_id, stream_start);
}

void UsbLinkMachine::link_frames(Step& step, std::uint32_t device_id, ByteView bytes) {
  Link& link = links_.at(device_id);
  UsbFrameSplitter::Output output = link.splitter.push(bytes);
  for (Bytes& payload : output.payloads) {
    if (!link_frame(step, device_id, link, std::move(payload)))
      return;
  }
  if (const auto* error = std::get_if<UsbFramingError>(&output.error)) {
    const UsbStreamClose reason{UsbStreamClose::Kind::Framing, 0, *error};
    close_link(step, device_id, fmt::format("stream closed: {}", display_text(reason)), true);
  }
}

bool UsbLinkMachine::link_frame(Step& step, std::uint32_t device_id, Link& link, Bytes payload) {
  const UsbLinkId id{device_id, link.serial};
  std::optional<UsbStreamClose> close;
  if (link.phase == LinkPhase::WaitingForHello) {
    close = check_usb_hello(payload);
    if (!close) {
      link.phase = LinkPhase::Established;
      link.opened = true;
      if (auto device = devices_.find(device_id); device != devices_.end()) {
        device->second.state = DeviceState::Connected;
        device->second.attempts = 0;
      }
      step.report(UsbEvent{UsbEvent::Opened{id}});
      return true;
    }
  } else {
    switch (classify_usb_frame(payload)) {
      case UsbFrameKind::DuplicateHello:
        close = UsbStreamClose{UsbStreamClose::Kind::DuplicateHello, 0, {}};
        break;
      case UsbFrameKind::KeepAlive:
        return true;
      case UsbFrameKind::Payload:
        step.report(UsbEvent{UsbEvent::Payload{std::move(payload), id}});
        return true;
    }
  }
  close_link(step, device_id, fmt::format("stream closed: {}", display_text(*close)), true);
  return false;
}

void UsbLinkMachine::close_link(Step& step, std::uint32_t device_id, const std::string& text,
                                bool reconnect) {
  auto it = links_.find(device_id);
  const UsbLinkId id{device_id, it->second.serial};
  const bool opened = it->second.opened;
  links_.erase(it);
  step.drop(id);
  if (opened)
    step.report(UsbEvent{UsbEvent::Closed{id, text}});
  if (!reconnect)
    return;
  auto device = devices_.find(device_id);
  if (device == devices_.end())
    return;
  DeviceEntry& entry = device->second;
  if (entry.refusals >= kUsbRefusalLimit) {
    entry.state = DeviceState::GaveUp;
  } else {
    entry.state = DeviceState::Scheduled;
    entry.next_attempt = step.now + connect_delay(entry.attempts);
  }
  if (!opened)
    step.report(
        UsbEvent{UsbEvent::ConnectFailed{device_id, text, entry.state == DeviceState::GaveUp}});
}

void UsbLinkMachine::flush(Step& step, std::uint32_t device_id, Link& link) {
  const UsbWriteOutcome outcome = write_(UsbLinkId{device_id, link.serial}, link.pending);
  if (outcome.failed) {
    close_link(step, device_id, "the iPad stopped taking data", true);
    return;
  }
  link.pending.erase(link.pending.begin(),
                     link.pending.begin() +
                         static_cast<std::ptrdiff_t>(std::min(outcome.taken, link.pending.size())));
}

bool UsbLinkMachine::write_whole(const UsbSocketTag& socket, ByteView bytes) {
  const UsbWriteOutcome outcome = write_(socket, bytes);
  return !outcome.failed && outcome.taken == bytes.size();
}

UsbLinkMachine::CommandOutcome UsbLinkMachine::command(const UsbCommand& command,
                                                       std::uint64_t now) {
  Step step(now);
  if (!running_)
    return {false, {}};

  if (const auto* send = std::get_if<UsbCommand::Send>(&command.value)) {
    // A link that has closed since, or that the host cannot know yet: nothing of it was sent.
    Link* link = find_link(send->link);
    if (link == nullptr || link->phase != LinkPhase::Established)
      return {false, {}};
    const auto device_id = static_cast<std::uint32_t>(send->link.device_id);
    std::size_t total = link->pending.size();
    std::optional<std::string> refusal;
    for (const Bytes& payload : send->payloads) {
      if (payload.empty() || payload.size() > kUsbFrameLimit) {
        refusal = fmt::format("cannot send a frame of {} bytes", payload.size());
        break;
      }
      total += payload.size() + 2;
    }
    if (!refusal && total > kUsbPendingLimit)
      refusal = "the iPad stopped taking data";
    if (refusal) {
      // The payloads are sealed records: one left out is a gap the iPad would close the link on
      // later, so it ends here, where the reason is known.
      ++refused_sends_;
      close_link(step, device_id, *refusal, true);
      return {false, std::move(step.actions)};
    }
    for (const Bytes& payload : send->payloads) {
      const Bytes frame = frame_usb_payload(payload);
      link->pending.insert(link->pending.end(), frame.begin(), frame.end());
    }
    if (!link->pending.empty())
      flush(step, device_id, *link);
    return {true, std::move(step.actions)};
  }

  if (const auto* close = std::get_if<UsbCommand::Close>(&command.value)) {
    if (find_link(close->link) != nullptr)
      close_link(step, static_cast<std::uint32_t>(close->link.device_id), close->text, true);
    return {true, std::move(step.actions)};
  }

  if (std::holds_alternative<UsbCommand::ListenAgain>(command.value)) {
    // Only the slow attempts after the ladder wait long enough for this to matter.
    if (!listen_ && gave_up_listening())
      next_listen_ = now;
    return {true, {}};
  }

  const auto& refuse = std::get<UsbCommand::Refuse>(command.value);
  if (find_link(refuse.link) == nullptr)
    return {true, {}};
  const auto device_id = static_cast<std::uint32_t>(refuse.link.device_id);
  close_link(step, device_id, refuse.text, false);
  if (auto device = devices_.find(device_id); device != devices_.end()) {
    DeviceEntry& entry = device->second;
    ++entry.refusals;
    if (entry.refusals >= kUsbRefusalLimit) {
      entry.state = DeviceState::GaveUp;
      step.report(UsbEvent{UsbEvent::ConnectFailed{
          device_id, fmt::format("refused {} times", kUsbRefusalLimit), true}});
    } else {
      entry.state = DeviceState::Scheduled;
      entry.next_attempt = now + kRefusalDelay;
    }
  }
  return {true, std::move(step.actions)};
}

std::vector<UsbAction> UsbLinkMachine::stop() {
  Step step(0);
  if (!running_)
    return {};
  running_ = false;
  next_listen_.reset();
  if (listen_) {
    step.drop(UsbListenSocket{listen_->generation});
    listen_.reset();
  }
  while (!links_.empty())
    close_link(step, links_.begin()->first, "USB link stopped", false);
  devices_.clear();
  return std::move(step.actions);
}

const UsbLinkMachine::DeviceEntry* UsbLinkMachine::device(std::uint32_t device_id) const {
  const auto it = devices_.find(device_id);
  return it == devices_.end() ? nullptr : &it->second;
}

std::size_t UsbLinkMachine::pending_output(std::uint32_t device_id) const {
  const auto it = links_.find(device_id);
  return it == links_.end() ? 0 : it->second.pending.size();
}

UsbLinkMachine::Link* UsbLinkMachine::find_link(const UsbLinkId& id) {
  if (id.device_id > std::numeric_limits<std::uint32_t>::max())
    return nullptr;
  const auto it = links_.find(static_cast<std::uint32_t>(id.device_id));
  if (it == links_.end() || it->second.serial != id.serial)
    return nullptr;
  return &it->second;
}

}  // namespace tamrin
