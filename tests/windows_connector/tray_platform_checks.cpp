// The tray application's Windows platform as the connector gets it: its log path, its credential
// store, its DNS-SD advertiser and its tray window. Linked into the Windows check program when the
// connector's libraries exist for Windows (the advertiser's name rule needs utf8proc).
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "connector/platform/tray_platform.hpp"
#include "tests/windows/checks.hpp"
#include "win/windows_credential_vault.hpp"

namespace tamrin::wincheck {
namespace {

void log_path(TrayPlatform& platform) {
  const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
  WIN_CHECK(local != nullptr);
  if (local == nullptr)
    return;
  const auto path = platform.log_file();
  WIN_CHECK(path.has_value());
  if (path)
    WIN_CHECK(*path == std::filesystem::path(local) / L"Vellamo" / L"connector.log");
}

// What the platform's vault writes, the Credential Manager itself holds.
void system_vault(TrayPlatform& platform) {
  const std::string target =
      "Tamrin/windows-platform-checks-" + std::to_string(GetCurrentProcessId());
  const Bytes blob{1, 2, 3, 4};
  WIN_CHECK(platform.credential_vault().write_credential(target, blob).ok());
  WindowsCredentialVault direct;
  auto read = direct.read_credential(target);
  WIN_CHECK(read.ok() && read->has_value() &&
            Bytes((*read)->view().begin(), (*read)->view().end()) == blob);
  WIN_CHECK(direct.delete_credential(target).ok());
}

void advertiser(TrayPlatform& platform) {
  // A name that cannot be a DNS label is refused before the DNS client is asked.
  auto dotted = platform.service_advertiser().advertise("Studio.PC", 47282);
  WIN_CHECK(!dotted.ok() && dotted.error() == AdvertiseError::bad_name());

  const HMODULE dnsapi = LoadLibraryExW(L"dnsapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  const bool has_functions =
      dnsapi != nullptr && GetProcAddress(dnsapi, "DnsServiceRegister") != nullptr;
  auto advertised = platform.service_advertiser().advertise("  Windows Checks ", 47282);
  if (!has_functions) {
    // Wine: the advertisement fails with a status and the connector goes on.
    WIN_CHECK(!advertised.ok() &&
              advertised.error() == AdvertiseError::with_status(ERROR_PROC_NOT_FOUND));
    return;
  }
  WIN_CHECK(advertised.ok() || advertised.error().kind != AdvertiseError::Kind::Timeout);
  if (advertised.ok())
    WIN_CHECK_EQ(advertised.value()->instance_name(),
                 std::string("Windows Checks._lintra._udp.local"));
}

void tray_window(TrayPlatform& platform) {
  auto tray = platform.create_tray("Studio PC");
  WIN_CHECK(tray.ok());
}

}  // namespace

void tray_platform_checks() {
  group("tray platform");
  std::unique_ptr<TrayPlatform> platform = system_tray_platform();
  log_path(*platform);
  system_vault(*platform);
  advertiser(*platform);
  tray_window(*platform);
}

}  // namespace tamrin::wincheck
