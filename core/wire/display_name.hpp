#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tamrin {

// The byte limit of every display name in the system.
inline constexpr std::size_t kDisplayNameLimit = 64;

// The one cleaning rule for display names that enter the system: split the text into extended
// grapheme clusters, drop every cluster holding a control, format, line or paragraph separator,
// private-use, surrogate or unassigned code point, and keep the rest in order until the next
// kept cluster would take the result past `limit` bytes (a cluster is never cut). The result may
// be empty. Ill-formed UTF-8 in the input is first replaced by U+FFFD, one per maximal ill-formed
// subsequence, so the result is always valid UTF-8.
std::string clean_display_name(std::string_view text, std::size_t limit = kDisplayNameLimit);

// Whether a received or stored name may be taken as it is: at most 64 bytes, valid UTF-8 and
// unchanged by clean_display_name. The empty name passes; callers whose field must not be empty
// (the AllowRequest name) check the length themselves.
bool is_valid_label(std::string_view text);

// Whether the bytes are well-formed UTF-8 (no surrogates, overlongs or code points past U+10FFFF).
bool is_valid_utf8(std::string_view text);

}  // namespace tamrin
