#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto/peer_fingerprint.hpp"

namespace tamrin {

// How an iPad came into the book; the value is the stored byte.
enum class TrustOrigin : std::uint8_t {
  Cable = 1,
  // Written only by books of stored version 1.
  Legacy = 2,
  Code = 3,
  Qr = 4,
  Allowed = 5,
};

// An entry with this flag stays stored and counted but every lookup passes it by.
inline constexpr std::uint8_t kEntryDisabled = 1;

struct TrustBookEntry {
  // Already clean, at most 64 bytes.
  std::string name;
  PeerFingerprint fingerprint;
  // 0, or kEntryDisabled.
  std::uint8_t flags = 0;
  TrustOrigin origin = TrustOrigin::Code;

  bool enabled() const { return flags == 0; }

  friend bool operator==(const TrustBookEntry&, const TrustBookEntry&) = default;
};

// "TrustBookEntry { name: \"iPad\", fingerprint: PeerFingerprint(...), flags: 0, origin: 3 }".
std::string debug_text(const TrustBookEntry& entry);

// What a new pairing would meet in the book.
struct NewPeerCheck {
  enum class Kind : std::uint8_t { New, AlreadyPaired, IdentityChanged, BookFull };

  Kind kind = Kind::New;
  // IdentityChanged: the fingerprint the book holds under that name.
  PeerFingerprint expected;

  friend bool operator==(const NewPeerCheck&, const NewPeerCheck&) = default;
};

// The paired iPads, in the order they were added: at most 8, no fingerprint twice (disabled
// entries included).
class TrustBook {
 public:
  static constexpr std::size_t kCapacity = 8;

  enum class AddResult : std::uint8_t { Added, BookFull };

  const std::vector<TrustBookEntry>& entries() const { return entries_; }

  // An enabled entry with this fingerprint exists.
  bool is_trusted(const PeerFingerprint& fingerprint) const;
  // The enabled entry with this fingerprint.
  std::optional<TrustBookEntry> find(const PeerFingerprint& fingerprint) const;

  // Eight entries other than this iPad's are held, so it cannot be added.
  bool is_full_for(const PeerFingerprint& fingerprint) const;

  // Drops every entry with the new entry's fingerprint, then appends it unless 8 remain; a
  // re-paired iPad thus moves to the end with its new name and origin.
  AddResult add_or_replace(TrustBookEntry entry);

  // `name` is cleaned before it is compared, byte for byte, when `compare_names` is set.
  NewPeerCheck check_new_peer(const PeerFingerprint& fingerprint, std::string_view name,
                              bool compare_names) const;

  void forget_all() { entries_.clear(); }

  friend bool operator==(const TrustBook&, const TrustBook&) = default;

 private:
  std::vector<TrustBookEntry> entries_;
};

}  // namespace tamrin
