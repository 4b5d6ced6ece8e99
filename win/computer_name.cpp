/*
 * Asks Windows twice for the physical DNS host name, first for its size and then for the text, and
 * turns the UTF-16 units into UTF-8, giving nothing on any failure.
 */
#include "win/computer_name.hpp"

#include <windows.h>

#include <vector>

#include "core/winput/utf16_text.hpp"

namespace tamrin {

std::optional<std::string> computer_dns_host_name() {
  // The first call only reports the size, NUL included.
  DWORD size = 0;
  (void)GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &size);
  if (size == 0 || size > 1024)
    return std::nullopt;
  std::vector<wchar_t> buffer(size, L'\0');
  DWORD length = size;
  if (GetComputerNameExW(ComputerNamePhysicalDnsHostname, buffer.data(), &length) == FALSE)
    return std::nullopt;
  // On success the length leaves out the NUL; this clamp keeps the copy within the buffer.
  if (length >= size)
    length = size - 1;
  const std::u16string units(buffer.begin(), buffer.begin() + length);
  std::optional<std::string> name = utf8_from_utf16(units);
  if (!name || name->empty())
    return std::nullopt;
  return name;
}

}  // namespace tamrin
