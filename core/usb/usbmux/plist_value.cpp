#include "core/usb/usbmux/plist_value.hpp"

namespace tamrin {

const PlistValue* find_entry(const PlistDict& dict, std::string_view key) {
  const auto it = dict.find(key);
  return it == dict.end() ? nullptr : &it->second;
}

}  // namespace tamrin
