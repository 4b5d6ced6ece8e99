#include "tests/support/recording_sink.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/winput/ink_sink.hpp"

namespace tamrin::test {
namespace {

SinkError failure(const char* operation) {
  return SinkError{fmt::format("{} failed", operation)};
}

}  // namespace

RecordingSink::RecordingSink()
    : windows_pen_(
          std::make_unique<InkSink>(std::make_unique<ContractInkCalls>(contract), screen)) {}

RecordingSink::~RecordingSink() {
  // The pen is lifted as the sink goes, and that too must be a record Windows takes.
  windows_pen_.reset();
  if (!contract.faults().empty())
    ADD_FAILURE() << "records Windows would refuse:\n" << contract.fault_text();
}

InkSink& RecordingSink::windows_pen() {
  contract.desktop = VirtualScreen{0, 0, screen.width, screen.height};
  contract.screen = screen;
  return *windows_pen_;
}

void RecordingSink::begin_pen_sample() {
  ++pen_samples;
}

Result<void, SinkError> RecordingSink::pen(const PenFrame& frame) {
  calls.push_back("pen " + debug_text(frame.step));
  if (fails("pen"))
    return Err{failure("pen")};
  if (auto injected = windows_pen().pen(frame); !injected)
    return injected;
  pens.push_back(frame);
  return {};
}

Result<void, SinkError> RecordingSink::secondary_click(bool down, const PenFrame& at) {
  calls.push_back(fmt::format("secondary_click {} at {},{}", down ? "down" : "up", at.x, at.y));
  if (fails("secondary_click"))
    return Err{failure("secondary_click")};
  return windows_pen().secondary_click(down, at);
}

Result<void, SinkError> RecordingSink::key(bool down, std::uint16_t apple_key_code) {
  calls.push_back(fmt::format("key {} {}", down ? "down" : "up", apple_key_code));
  if (fails("key"))
    return Err{failure("key")};
  return {};
}

Result<void, SinkError> RecordingSink::modifiers(std::uint32_t mask, std::uint16_t changed_key) {
  calls.push_back(fmt::format("modifiers {} changed {}", mask, changed_key));
  if (fails("modifiers"))
    return Err{failure("modifiers")};
  return {};
}

Result<ScrollOutcome, SinkError> RecordingSink::scroll(std::uint8_t phase, std::int32_t vertical,
                                                       std::int32_t horizontal) {
  calls.push_back(fmt::format("scroll {} v{} h{}", phase, vertical, horizontal));
  if (fails("scroll"))
    return Err{failure("scroll")};
  wheels.push_back({phase, vertical, horizontal});
  return ScrollOutcome::Posted;
}

Result<void, SinkError> RecordingSink::type_text(std::span<const char16_t> units) {
  calls.push_back(fmt::format("type_text {}", units.size()));
  if (fails("type_text"))
    return Err{failure("type_text")};
  texts.emplace_back(units.begin(), units.end());
  return {};
}

Result<void, SinkError> RecordingSink::tap(std::span<const KeyItem> items) {
  std::string line = "tap";
  for (const KeyItem& item : items)
    line += fmt::format(" {:#04x}{}", item.virtual_key, item.up ? "up" : "down");
  calls.push_back(line);
  if (fails("tap"))
    return Err{failure("tap")};
  return {};
}

ReleaseResult RecordingSink::release_pen() {
  calls.push_back("release_pen");
  ReleaseResult result;
  if (fails("release_pen")) {
    result.pen_failures = 1;
    result.last_error = failure("release_pen");
    return result;
  }
  return windows_pen().release_pen();
}

void RecordingSink::contacts_cancelled() {
  calls.push_back("contacts_cancelled");
  windows_pen().contacts_cancelled();
}

ReleaseResult RecordingSink::release_keys() {
  calls.push_back("release_keys");
  ReleaseResult result;
  if (fails("release_keys")) {
    result.key_failures = 1;
    result.last_error = failure("release_keys");
  }
  return result;
}

bool RecordingSink::is_reserved_shortcut(std::uint16_t apple_key_code, std::uint32_t mask) const {
  return reserved.contains({apple_key_code, mask});
}

std::vector<PenStep> RecordingSink::steps() const {
  std::vector<PenStep> result;
  for (const PenFrame& frame : pens)
    result.push_back(frame.step);
  return result;
}

std::vector<std::string> RecordingSink::calls_starting(const std::string& prefix) const {
  std::vector<std::string> result;
  for (const std::string& call : calls) {
    if (call.starts_with(prefix))
      result.push_back(call);
  }
  return result;
}

void RecordingSink::clear() {
  calls.clear();
  pens.clear();
  wheels.clear();
  texts.clear();
  pen_samples = 0;
}

}  // namespace tamrin::test
