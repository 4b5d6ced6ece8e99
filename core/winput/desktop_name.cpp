#include "core/winput/desktop_name.hpp"

#include <cstddef>

namespace tamrin {

bool is_default_desktop_name(std::u16string_view name) {
  constexpr std::u16string_view kDefault = u"default";
  if (name.size() != kDefault.size())
    return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char16_t unit = name[i];
    if (unit >= u'A' && unit <= u'Z')
      unit = static_cast<char16_t>(unit - u'A' + u'a');
    if (unit != kDefault[i])
      return false;
  }
  return true;
}

}  // namespace tamrin
