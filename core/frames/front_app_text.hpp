#pragma once

#include <string_view>

namespace tamrin {

// The character rule shared by the texts of front-app frames: well-formed UTF-8; no control,
// line or paragraph separator, private-use, surrogate or unassigned character; format characters
// (joiners, marks of direction) only between other characters, never at either end; tag
// characters only inside a well-formed tag sequence (a base, one or more tag letters, then
// CANCEL TAG), which is how subdivision flags are spelled. The empty text passes.
bool is_clean_front_app_text(std::string_view text);

// The rule for a text that will be typed: the rule above with tab and line feed allowed as the
// only controls, and no noncharacter (U+FDD0 to U+FDEF, or a code point ending in FFFE or FFFF).
bool is_typable_text(std::string_view text);

}  // namespace tamrin
