#include "connector/platform/tray_platform.hpp"

#include "core/wire/display_name.hpp"

namespace tamrin {

bool changes_address_set(AddressChange change) {
  switch (change) {
    case AddressChange::Added:
    case AddressChange::Deleted:
      return true;
    case AddressChange::Parameters:
    case AddressChange::Initial:
      return false;
  }
  return false;
}

std::string computer_display_name(const std::optional<std::string>& computer_name) {
  if (computer_name) {
    std::string cleaned = clean_display_name(*computer_name);
    if (!cleaned.empty())
      return cleaned;
  }
  return "Windows PC";
}

}  // namespace tamrin
