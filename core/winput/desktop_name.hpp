#pragma once

#include <string_view>

namespace tamrin {

// Whether an input desktop's name is the user's own desktop, "Default" in any letter case. Units
// that are not ASCII letters can never match, so broken UTF-16 in the name needs no repair first.
bool is_default_desktop_name(std::u16string_view name);

}  // namespace tamrin
