/*
 * Test doubles and a fixture for driving a Host directly. FakeLinks stands in for the LinkSender
 * and records each command and close it is asked for, while helpers build iPad certificates, pen
 * samples and front-app frames as bytes. HostTest builds a Host over a RecordingSink, FakeLinks
 * and a clock that reads now_, so tests move time with advance_ms and feed links by connection
 * number through connect, pen and frame. Standard error is captured from construction onward, and
 * take_logs returns the log lines written since its last call.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "connector/host/host.hpp"
#include "connector/log.hpp"
#include "core/link/link_port.hpp"
#include "tests/support/front_app_bytes.hpp"
#include "tests/support/pen_bytes.hpp"
#include "tests/support/recording_sink.hpp"

namespace tamrin::test {

// Records what the host asks of the links, in order.
class FakeLinks final : public LinkSender {
 public:
  // One recorded request: a sent payload or a close with its reason, tagged with the link's Wi-Fi
  // connection number, or 0 when the link has none. Commands and closes share one list, so their
  // relative order is kept.
  struct Event {
    std::uint64_t connection = 0;
    std::variant<Bytes, GoodbyeReason> what;
  };

  void send_command(const LinkKey& link, Bytes payload) override {
    events.push_back({link.wifi_connection().value_or(0), std::move(payload)});
  }
  // Nothing is queued here, so there is nothing to retry.
  void try_again() override {}
  void close(const LinkKey& link, GoodbyeReason reason) override {
    events.push_back({link.wifi_connection().value_or(0), reason});
  }

  std::vector<std::pair<std::uint64_t, GoodbyeReason>> closes() const {
    std::vector<std::pair<std::uint64_t, GoodbyeReason>> out;
    for (const Event& event : events) {
      if (const auto* reason = std::get_if<GoodbyeReason>(&event.what))
        out.emplace_back(event.connection, *reason);
    }
    return out;
  }
  std::vector<Bytes> sent_to(std::uint64_t connection) const {
    std::vector<Bytes> out;
    for (const Event& event : events) {
      if (const auto* payload = std::get_if<Bytes>(&event.what);
          payload && event.connection == connection)
        out.push_back(*payload);
    }
    return out;
  }

  std::vector<Event> events;
};

// An iPad whose fingerprint is 32 times the byte `which`.
inline PeerCertificate ipad(std::uint8_t which) {
  // Name and fingerprint both follow `which`, so equal values give the same iPad and different
  // values different ones.
  PeerCertificate peer;
  peer.name = "iPad " + std::to_string(which);
  peer.fingerprint.bytes.fill(which);
  return peer;
}

inline Bytes pen_sample(std::uint32_t number, std::uint8_t phase, std::uint8_t stroke = 1) {
  SampleFields fields;
  fields.number = number;
  fields.phase = phase;
  fields.stroke = stroke;
  return sample_wire(fields);
}

// Phase bytes for pen_sample.
inline constexpr std::uint8_t kHover = 0;
inline constexpr std::uint8_t kContact = 1;
inline constexpr std::uint8_t kLift = 2;

// J: the link asks to be told when the desktop goes away.
inline Bytes away_watch() {
  Bytes out = front_app('J');
  out.push_back(1);
  out.push_back(0);
  return out;
}

// A host over a recording sink, a fake clock and fake links, with the log captured.
class HostTest : public ::testing::Test {
 public:
  // The host is built first, then logging is set up and standard error captured, so take_logs
  // always has an open capture to read.
  HostTest() {
    rebuild();
    log_init(std::nullopt);
    ::testing::internal::CaptureStderr();
  }
  // Ends the capture that the constructor or the last take_logs left open.
  ~HostTest() override { ::testing::internal::GetCapturedStderr(); }

  // A fresh host, sink and links, for each case of a table.
  void rebuild() {
    auto sink = std::make_unique<RecordingSink>();
    // The host owns the sink and sink_ is only a view of it; each rebuild replaces it, so a
    // pointer kept from before a rebuild refers to a destroyed sink.
    sink_ = sink.get();
    host_ = std::make_unique<Host>(HostConfig{}, std::move(sink), [this] { return now_; });
    links_ = std::make_shared<FakeLinks>();
    host_->attach_links(links_);
  }

  // The log lines written since the last call.
  std::vector<std::string> take_logs() {
    // Reading the capture ends it, so it is started again at once for the next call.
    std::istringstream captured(::testing::internal::GetCapturedStderr());
    ::testing::internal::CaptureStderr();
    std::vector<std::string> lines;
    for (std::string line; std::getline(captured, line);)
      lines.push_back(line);
    return lines;
  }

  bool connect(std::uint64_t connection, std::uint8_t which) {
    return host_->on_connected(LinkKey::wifi(connection), ipad(which));
  }
  void pen(std::uint64_t connection, std::uint32_t number, std::uint8_t phase) {
    host_->on_datagram(LinkKey::wifi(connection), pen_sample(number, phase), now_);
  }
  void frame(std::uint64_t connection, const Bytes& bytes) {
    host_->on_control_frame(LinkKey::wifi(connection), bytes, now_);
  }
  void advance_ms(std::uint64_t ms) { now_ += ms * 1'000'000; }

  // The clock counts nanoseconds, so now_ starts at 10 s and advance_ms multiplies by 1'000'000.
  std::uint64_t now_ = 10'000'000'000;
  RecordingSink* sink_ = nullptr;
  std::shared_ptr<FakeLinks> links_;
  std::unique_ptr<Host> host_;
};

}  // namespace tamrin::test
