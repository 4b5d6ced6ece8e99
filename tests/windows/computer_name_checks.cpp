#include <windows.h>

#include <string>

#include "tests/windows/checks.hpp"
#include "win/computer_name.hpp"

namespace tamrin::wincheck {

void computer_name_checks() {
  group("computer name");
  const std::optional<std::string> name = computer_dns_host_name();
  WIN_CHECK(name.has_value());
  if (!name)
    return;
  WIN_CHECK(!name->empty());
  WIN_CHECK(name->find('\0') == std::string::npos);
  // The same name through the ANSI call, for an ASCII host name as every test machine has.
  char ansi[1025] = {};
  DWORD size = sizeof(ansi);
  WIN_CHECK(GetComputerNameExA(ComputerNamePhysicalDnsHostname, ansi, &size) != FALSE);
  WIN_CHECK_EQ(*name, std::string(ansi, size));
}

}  // namespace tamrin::wincheck
