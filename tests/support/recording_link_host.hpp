#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "connector/host/link_host.hpp"
#include "core/bytes.hpp"

namespace tamrin::test {

// A LinkHost that answers admission with `admit` and keeps every call, for tests on any thread.
class RecordingLinkHost : public LinkHost {
 public:
  struct Allow {
    std::uint64_t connection = 0;
    std::string name;
    std::uint32_t code = 0;
  };
  struct Refusal {
    std::optional<PeerCertificate> peer;
    std::optional<PairRefusal> refusal;
  };
  struct Pairing {
    std::uint64_t connection = 0;
    PairOutcome outcome = PairOutcome::no_offer();
  };

  bool on_connected(std::uint64_t connection, const PeerCertificate&) override {
    std::lock_guard lock(mutex_);
    connected_.push_back(connection);
    return admit_;
  }
  void on_datagram(std::uint64_t connection, ByteView sample, std::uint64_t) override {
    std::lock_guard lock(mutex_);
    datagrams_.push_back({connection, Bytes(sample.begin(), sample.end())});
  }
  void on_control_frame(std::uint64_t connection, ByteView frame, std::uint64_t) override {
    std::lock_guard lock(mutex_);
    frames_.push_back({connection, Bytes(frame.begin(), frame.end())});
  }
  void on_closed(std::uint64_t connection, const LinkEnd& end) override {
    std::lock_guard lock(mutex_);
    closed_.push_back({connection, end});
  }
  void on_tls_refused(const std::optional<PeerCertificate>& peer,
                      std::optional<PairRefusal> refusal) override {
    std::lock_guard lock(mutex_);
    refused_.push_back({peer, refusal});
  }
  void on_pairing_result(std::uint64_t connection, const PairOutcome& outcome,
                         const PeerCertificate&) override {
    std::lock_guard lock(mutex_);
    pairings_.push_back({connection, outcome});
  }
  void on_allow_request(std::uint64_t connection, std::string_view name, std::uint32_t code,
                        const PeerCertificate&) override {
    std::lock_guard lock(mutex_);
    allows_.push_back({connection, std::string(name), code});
  }

  void set_admit(bool admit) {
    std::lock_guard lock(mutex_);
    admit_ = admit;
  }
  std::vector<std::uint64_t> connected() const { return copy(connected_); }
  std::vector<std::pair<std::uint64_t, Bytes>> datagrams() const { return copy(datagrams_); }
  std::vector<std::pair<std::uint64_t, Bytes>> frames() const { return copy(frames_); }
  std::vector<std::pair<std::uint64_t, LinkEnd>> closed() const { return copy(closed_); }
  std::vector<Refusal> refused() const { return copy(refused_); }
  std::vector<Pairing> pairings() const { return copy(pairings_); }
  std::vector<Allow> allows() const { return copy(allows_); }

 private:
  template <typename T>
  std::vector<T> copy(const std::vector<T>& items) const {
    std::lock_guard lock(mutex_);
    return items;
  }

  mutable std::mutex mutex_;
  bool admit_ = true;
  std::vector<std::uint64_t> connected_;
  std::vector<std::pair<std::uint64_t, Bytes>> datagrams_;
  std::vector<std::pair<std::uint64_t, Bytes>> frames_;
  std::vector<std::pair<std::uint64_t, LinkEnd>> closed_;
  std::vector<Refusal> refused_;
  std::vector<Pairing> pairings_;
  std::vector<Allow> allows_;
};

}  // namespace tamrin::test
