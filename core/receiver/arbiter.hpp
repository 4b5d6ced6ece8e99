#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/receiver/link_key.hpp"

namespace tamrin {

// Cable links outrank Wi-Fi links: they are evicted last and may take control at any time.
inline constexpr std::uint8_t kWifiPriority = 0;
inline constexpr std::uint8_t kCablePriority = 1;

constexpr std::uint8_t link_priority(const LinkKey& key) {
  return key.is_usb() ? kCablePriority : kWifiPriority;
}

struct ArbiterSettings {
  // How long the controller must be silent before another link may take control.
  std::uint64_t quiet = 1'000'000'000;
  // How long a Wi-Fi link may stay silent before the sweep drops it.
  std::uint64_t idle = 5'000'000'000;
  std::size_t max_links = 4;
};

struct ArbiterEntry {
  LinkKey key;
  std::uint64_t last_seen = 0;
  std::uint8_t priority = kWifiPriority;
};

enum class AdmitOutcome : std::uint8_t { Admitted, Evicted, Refused };

struct AdmitResult {
  AdmitOutcome outcome = AdmitOutcome::Refused;
  // Evicted: the link that made room; the host closes it.
  std::optional<LinkKey> victim;
};

struct SweepResult {
  // In entry order.
  std::vector<LinkKey> dropped;
  bool controller_dropped = false;
};

enum class ControlOutcome : std::uint8_t { Denied, Unchanged, Switched };

struct ControlAnswer {
  ControlOutcome outcome = ControlOutcome::Denied;
  // Switched: the controller before the switch (for check_control, the current one); none when
  // there was none. It is the claiming link itself when that link had gone quiet.
  std::optional<LinkKey> previous;
};

// "Admitted", "Evicted(Wifi(3))", "Refused"; "Switched(None)", "Switched(Some(Wifi(1)))".
std::string debug_text(const AdmitResult& result);
std::string debug_text(const ControlAnswer& answer);

// Decides which links are kept and which one drives the input. Pure bookkeeping over at most
// max_links entries: linear scans, no allocation after construction except a sweep's result list.
// Times are host clock readings.
class Arbiter {
 public:
  Arbiter() : Arbiter(ArbiterSettings{}) {}
  explicit Arbiter(ArbiterSettings settings);

  // A present key is refreshed to `now` (even an earlier one). At the limit the new link replaces
  // the least important tracked link that is not the controller: lowest priority, then oldest
  // last_seen, then earliest admitted.
  AdmitResult admit(const LinkKey& key, std::uint64_t now, std::uint8_t priority);
  // Drops the Wi-Fi links silent for at least `idle`; cable links never idle out.
  SweepResult sweep(std::uint64_t now);
  // Returns whether the key was the controller, which is then cleared.
  bool remove(const LinkKey& key);
  // Refreshes last_seen (never backwards); returns whether the key is tracked.
  bool touch(const LinkKey& key, std::uint64_t now);
  bool contains(const LinkKey& key) const;
  // Refreshes the controller's input time; input from other links changes nothing.
  void note_input(const LinkKey& key, std::uint64_t now);

  // Whether input from `key` may be applied now without changing the controller.
  bool may_act(const LinkKey& key, std::uint64_t now) const;
  // What claim_control would answer, changing nothing.
  ControlAnswer check_control(const LinkKey& key, std::uint64_t now) const;
  // Takes control when the controller has been quiet, or when a cable link claims from a Wi-Fi
  // controller; refreshes the claimer's last_seen.
  ControlAnswer claim_control(const LinkKey& key, std::uint64_t now);

  const std::optional<LinkKey>& active() const { return active_; }
  bool is_active(const LinkKey& key) const { return active_ == key; }
  std::uint64_t active_last() const { return active_last_; }
  const std::vector<ArbiterEntry>& entries() const { return entries_; }
  const ArbiterSettings& settings() const { return settings_; }

 private:
  ArbiterEntry* find(const LinkKey& key);
  const ArbiterEntry* find(const LinkKey& key) const;
  bool controller_recent(std::uint64_t now) const;
  ControlAnswer decide(const ArbiterEntry& claimer, std::uint64_t now) const;

  std::optional<LinkKey> active_;
  std::vector<ArbiterEntry> entries_;
  ArbiterSettings settings_;
  std::uint64_t active_last_ = 0;
};

}  // namespace tamrin
