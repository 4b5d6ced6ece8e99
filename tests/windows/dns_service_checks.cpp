#include <windows.h>

#include <string>

#include "tests/windows/checks.hpp"
#include "win/dns_service_registration.hpp"

namespace tamrin::wincheck {

void dns_service_checks() {
  group("DNS-SD registration");
  const HMODULE dnsapi = LoadLibraryExW(L"dnsapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  WIN_CHECK(dnsapi != nullptr);
  const bool has_functions =
      dnsapi != nullptr && GetProcAddress(dnsapi, "DnsServiceRegister") != nullptr;
  const std::string name = "Windows Checks._lintra._udp.local";
  auto registered = register_dns_service(name, 47282);
  if (!has_functions) {
    // Wine's DNS client has no DNS-SD registration: the advertisement fails with a status, and
    // the program that links these functions still starts.
    WIN_CHECK(!registered.ok());
    if (!registered.ok())
      WIN_CHECK(registered.error() == AdvertiseError::with_status(ERROR_PROC_NOT_FOUND));
    return;
  }
  // A real DNS client answers within the wait, either way.
  WIN_CHECK(registered.ok() || registered.error().kind != AdvertiseError::Kind::Timeout);
  if (registered.ok())
    WIN_CHECK_EQ(registered.value()->instance_name(), name);
}

}  // namespace tamrin::wincheck
