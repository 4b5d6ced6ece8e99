/*
 * Implements the trust book's lookups and its single mutation path. Lookups see only enabled
 * entries, while capacity, replacement and name comparison cover every stored entry. A disabled
 * iPad therefore still takes a slot, and its name can still report an identity change.
 */
#include "core/trust/trust_book.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/wire/display_name.hpp"

namespace tamrin {

std::string debug_text(const TrustBookEntry& entry) {
  return fmt::format("TrustBookEntry {{ name: \"{}\", fingerprint: {}, flags: {}, origin: {} }}",
                     entry.name, debug_text(entry.fingerprint), entry.flags,
                     static_cast<int>(entry.origin));
}

bool TrustBook::is_trusted(const PeerFingerprint& fingerprint) const {
  return find(fingerprint).has_value();
}

std::optional<TrustBookEntry> TrustBook::find(const PeerFingerprint& fingerprint) const {
  for (const TrustBookEntry& entry : entries_) {
    if (entry.enabled() && entry.fingerprint == fingerprint)
      return entry;
  }
  return std::nullopt;
}

bool TrustBook::is_full_for(const PeerFingerprint& fingerprint) const {
  // Entries with this fingerprint are left out because add_or_replace removes them first. For
  // example, with 8 entries where one is this iPad's, others is 7 and the book is not full for it.
  const auto others = std::count_if(entries_.begin(), entries_.end(), [&](const auto& entry) {
    return entry.fingerprint != fingerprint;
  });
  return static_cast<std::size_t>(others) >= kCapacity;
}

TrustBook::AddResult TrustBook::add_or_replace(TrustBookEntry entry) {
  std::erase_if(entries_, [&](const TrustBookEntry& existing) {
    return existing.fingerprint == entry.fingerprint;
  });
  // The count is checked after the erase, so replacing a fingerprint that is already stored
  // succeeds even in a full book.
  if (entries_.size() >= kCapacity)
    return AddResult::BookFull;
  entries_.push_back(std::move(entry));
  return AddResult::Added;
}

NewPeerCheck TrustBook::check_new_peer(const PeerFingerprint& fingerprint, std::string_view name,
                                       bool compare_names) const {
  if (is_trusted(fingerprint))
    return {NewPeerCheck::Kind::AlreadyPaired, {}};
  // The name check comes before the capacity check, so a known name under a new fingerprint
  // reports IdentityChanged even when the book is full.
  if (compare_names) {
    const std::string cleaned = clean_display_name(name);
    for (const TrustBookEntry& entry : entries_) {
      if (entry.name == cleaned && entry.fingerprint != fingerprint)
        return {NewPeerCheck::Kind::IdentityChanged, entry.fingerprint};
    }
  }
  if (is_full_for(fingerprint))
    return {NewPeerCheck::Kind::BookFull, {}};
  return {NewPeerCheck::Kind::New, {}};
}

}  // namespace tamrin
