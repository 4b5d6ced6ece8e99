#include "core/receiver/arbiter.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace tamrin {

namespace {

template <class Entries>
auto* find_entry(Entries& entries, const LinkKey& key) {
  const auto it = std::find_if(entries.begin(), entries.end(),
                               [&](const ArbiterEntry& entry) { return entry.key == key; });
  return it == entries.end() ? nullptr : &*it;
}

std::string optional_text(const std::optional<LinkKey>& key) {
  return key ? fmt::format("Some({})", debug_text(*key)) : std::string("None");
}

}  // namespace

std::string debug_text(const AdmitResult& result) {
  switch (result.outcome) {
    case AdmitOutcome::Admitted:
      return "Admitted";
    case AdmitOutcome::Evicted:
      return fmt::format("Evicted({})", result.victim ? debug_text(*result.victim) : "?");
    case AdmitOutcome::Refused:
      return "Refused";
  }
  return "Refused";
}

std::string debug_text(const ControlAnswer& answer) {
  switch (answer.outcome) {
    case ControlOutcome::Denied:
      return "Denied";
    case ControlOutcome::Unchanged:
      return "Unchanged";
    case ControlOutcome::Switched:
      return fmt::format("Switched({})", optional_text(answer.previous));
  }
  return "Denied";
}

Arbiter::Arbiter(ArbiterSettings settings) : settings_(settings) {
  // Admission then only ever reuses this storage.
  entries_.reserve(settings_.max_links);
}

ArbiterEntry* Arbiter::find(const LinkKey& key) {
  return find_entry(entries_, key);
}

const ArbiterEntry* Arbiter::find(const LinkKey& key) const {
  return find_entry(entries_, key);
}

AdmitResult Arbiter::admit(const LinkKey& key, std::uint64_t now, std::uint8_t priority) {
  if (ArbiterEntry* entry = find(key)) {
    entry->last_seen = now;
    return {AdmitOutcome::Admitted, std::nullopt};
  }
  if (entries_.size() < settings_.max_links) {
    entries_.push_back({key, now, priority});
    return {AdmitOutcome::Admitted, std::nullopt};
  }
  auto victim = entries_.end();
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (active_ == it->key) {
      continue;
    }
    // Strict comparisons keep the earliest entry among exact ties.
    if (victim == entries_.end() || it->priority < victim->priority ||
        (it->priority == victim->priority && it->last_seen < victim->last_seen)) {
      victim = it;
    }
  }
  if (victim == entries_.end()) {
    return {AdmitOutcome::Refused, std::nullopt};
  }
  LinkKey evicted = victim->key;
  entries_.erase(victim);
  entries_.push_back({key, now, priority});
  return {AdmitOutcome::Evicted, std::move(evicted)};
}

SweepResult Arbiter::sweep(std::uint64_t now) {
  SweepResult result;
  for (const ArbiterEntry& entry : entries_) {
    if (entry.priority == kWifiPriority && entry.last_seen < now &&
        now - entry.last_seen >= settings_.idle) {
      result.dropped.push_back(entry.key);
    }
  }
  for (const LinkKey& key : result.dropped) {
    if (remove(key)) {
      result.controller_dropped = true;
    }
  }
  return result;
}

bool Arbiter::remove(const LinkKey& key) {
  std::erase_if(entries_, [&](const ArbiterEntry& entry) { return entry.key == key; });
  if (active_ == key) {
    active_.reset();
    return true;
  }
  return false;
}

bool Arbiter::touch(const LinkKey& key, std::uint64_t now) {
  ArbiterEntry* entry = find(key);
  if (entry == nullptr) {
    return false;
  }
  entry->last_seen = std::max(entry->last_seen, now);
  return true;
}

bool Arbiter::contains(const LinkKey& key) const {
  return find(key) != nullptr;
}

void Arbiter::note_input(const LinkKey& key, std::uint64_t now) {
  if (active_ == key) {
    active_last_ = std::max(active_last_, now);
  }
}

bool Arbiter::controller_recent(std::uint64_t now) const {
  return active_last_ >= now || now - active_last_ < settings_.quiet;
}

bool Arbiter::may_act(const LinkKey& key, std::uint64_t now) const {
  if (!contains(key)) {
    return false;
  }
  if (!active_ || *active_ == key) {
    return true;
  }
  if (active_last_ >= now) {
    return false;
  }
  return now - active_last_ >= settings_.quiet;
}

ControlAnswer Arbiter::decide(const ArbiterEntry& claimer, std::uint64_t now) const {
  if (active_ && controller_recent(now)) {
    if (*active_ == claimer.key) {
      return {ControlOutcome::Unchanged, std::nullopt};
    }
    // A cable may always take over from Wi-Fi, also from a controller that is gone.
    const ArbiterEntry* controller = find(*active_);
    const bool cable_over_wifi = claimer.priority == kCablePriority &&
                                 (controller == nullptr || controller->priority == kWifiPriority);
    if (!cable_over_wifi) {
      return {ControlOutcome::Denied, std::nullopt};
    }
  }
  return {ControlOutcome::Switched, active_};
}

ControlAnswer Arbiter::check_control(const LinkKey& key, std::uint64_t now) const {
  const ArbiterEntry* claimer = find(key);
  if (claimer == nullptr) {
    return {ControlOutcome::Denied, std::nullopt};
  }
  return decide(*claimer, now);
}

ControlAnswer Arbiter::claim_control(const LinkKey& key, std::uint64_t now) {
  ArbiterEntry* claimer = find(key);
  if (claimer == nullptr) {
    return {ControlOutcome::Denied, std::nullopt};
  }
  claimer->last_seen = std::max(claimer->last_seen, now);
  ControlAnswer answer = decide(*claimer, now);
  if (answer.outcome == ControlOutcome::Switched) {
    active_ = key;
    active_last_ = now;
  }
  return answer;
}

}  // namespace tamrin
