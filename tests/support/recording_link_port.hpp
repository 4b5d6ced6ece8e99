#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/bytes.hpp"
#include "core/link/link_port.hpp"

namespace tamrin::test {

// A LinkPort that answers admission with `admit` and keeps every call, for tests on any thread.
class RecordingLinkPort : public LinkPort {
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

  bool on_connected(const LinkKey& link, const PeerCertificate&) override {
    std::lock_guard lock(mutex_);
    connected_.push_back(number(link));
    return admit_;
  }
  void on_datagram(const LinkKey& link, ByteView sample, std::uint64_t) override {
    std::lock_guard lock(mutex_);
    datagrams_.push_back({number(link), Bytes(sample.begin(), sample.end())});
  }
  void on_control_frame(const LinkKey& link, ByteView frame, std::uint64_t) override {
    std::lock_guard lock(mutex_);
    frames_.push_back({number(link), Bytes(frame.begin(), frame.end())});
  }
  void on_closed(const LinkKey& link, const LinkEnd& end) override {
    std::lock_guard lock(mutex_);
    closed_.push_back({number(link), end});
  }
  // The Wi-Fi transport never reports these.
  void on_opened(const LinkKey&) override {}
  void on_identified(const LinkKey&, const PeerFingerprint&) override {}
  void on_cable_request(const LinkKey&, const PeerCertificate&, bool, std::uint64_t) override {}
  void on_tls_refused(const std::optional<PeerCertificate>& peer,
                      std::optional<PairRefusal> refusal) override {
    std::lock_guard lock(mutex_);
    refused_.push_back({peer, refusal});
  }
  void on_pairing_result(const LinkKey& link, const PairOutcome& outcome,
                         const PeerCertificate&) override {
    std::lock_guard lock(mutex_);
    pairings_.push_back({number(link), outcome});
  }
  void on_allow_request(const LinkKey& link, std::string_view name, std::uint32_t code,
                        const PeerCertificate&) override {
    std::lock_guard lock(mutex_);
    allows_.push_back({number(link), std::string(name), code});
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
  // The recorded calls name links as the Wi-Fi transport numbers them.
  static std::uint64_t number(const LinkKey& link) { return link.wifi_connection().value_or(0); }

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
