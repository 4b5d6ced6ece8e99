#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/host/frame_handling.hpp"
#include "core/mapping/pen_mapping.hpp"
#include "core/receiver/arbiter.hpp"
#include "tests/support/front_app_bytes.hpp"
#include "tests/support/pen_bytes.hpp"
#include "tests/support/recording_sink.hpp"

namespace tamrin::test {

inline constexpr std::uint64_t kMs = 1'000'000;

// A host's input side around a recording sink: an arbiter, a 1920 by 1080 pen mapping and the
// frame handling, with two Wi-Fi links and one cable link admitted.
class FrameHandlingFixture : public ::testing::Test {
 protected:
  const LinkKey a = LinkKey::wifi(1);
  const LinkKey b = LinkKey::wifi(2);
  const LinkKey cable = LinkKey::usb({7, 1});
  const LinkKey stranger = LinkKey::wifi(99);
  // Host clock readings start one second in; tests start well after.
  std::uint64_t now = 10'000 * kMs;

  Arbiter arbiter;
  RecordingSink sink;
  PenMapping mapping{ScreenSize{1920, 1080}};
  FrameHandling handling;
  HostNotes notes;

  FrameHandlingFixture() {
    (void)arbiter.admit(a, now, kWifiPriority);
    (void)arbiter.admit(b, now, kWifiPriority);
    (void)arbiter.admit(cable, now, kCablePriority);
  }

  InputTargets targets() { return {arbiter, sink, mapping}; }

  void advance(std::uint64_t ms) { now += ms * kMs; }

  void send(const LinkKey& link, const Bytes& bytes) {
    handling.handle_frame(targets(), link, bytes, now, notes);
  }

  // A pen sample with the next number of a per-test counter.
  void pen(const LinkKey& link, std::uint8_t phase, SampleFields fields = {}) {
    fields.number = ++sample_number_;
    fields.phase = phase;
    send(link, sample_wire(fields));
  }

  const FrameCounters& counters() const { return handling.input.counters; }

  std::vector<Bytes> answers_to(const LinkKey& link) const {
    std::vector<Bytes> result;
    for (const LinkAnswer& answer : notes.answers) {
      if (answer.link == link)
        result.push_back(answer.payload);
    }
    return result;
  }

  // The release reasons noted so far, in order.
  std::vector<std::string> release_reasons() const {
    std::vector<std::string> reasons;
    for (const auto& entry : notes.logs) {
      if (const auto* release = std::get_if<ReleaseNote>(&entry))
        reasons.emplace_back(release->reason);
    }
    return reasons;
  }

  bool logged(std::string_view text) const {
    for (const auto& entry : notes.logs) {
      if (const auto* line = std::get_if<LogNote>(&entry); line && line->text == text)
        return true;
    }
    return false;
  }

  std::uint32_t sample_number_ = 100;
};

}  // namespace tamrin::test
