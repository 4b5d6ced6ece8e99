#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "connector/platform/tray_platform.hpp"
#include "win/computer_name.hpp"
#include "win/windows_credential_vault.hpp"
#include "win/windows_desktop_probe.hpp"
#include "win/windows_service_advertiser.hpp"
#include "win/windows_tray.hpp"

namespace tamrin {
namespace {

class WindowsTrayPlatform final : public TrayPlatform {
 public:
  WindowsTrayPlatform() : ink_(system_ink_platform()) {}

  std::optional<std::filesystem::path> log_file() override {
    // Wide, so that a user folder with any name is found as it is.
    const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
    if (local == nullptr || *local == L'\0')
      return std::nullopt;
    return std::filesystem::path(local) / L"Vellamo" / L"connector.log";
  }

  std::optional<std::string> computer_name() override { return computer_dns_host_name(); }
  CredentialVault& credential_vault() override { return vault_; }
  InkPlatform& ink() override { return *ink_; }
  DesktopProbe& desktop_probe() override { return probe_; }
  ServiceAdvertiser& service_advertiser() override { return advertiser_; }

  Result<std::unique_ptr<TrayUi>, TrayError> create_tray(std::string_view display_name) override {
    auto tray = WindowsTray::create(display_name);
    if (!tray.ok())
      return Err{tray.error()};
    return std::unique_ptr<TrayUi>(std::move(tray).value());
  }

 private:
  WindowsCredentialVault vault_;
  std::unique_ptr<InkPlatform> ink_;
  WindowsDesktopProbe probe_;
  WindowsServiceAdvertiser advertiser_;
};

}  // namespace

std::unique_ptr<TrayPlatform> system_tray_platform() {
  return std::make_unique<WindowsTrayPlatform>();
}

}  // namespace tamrin
