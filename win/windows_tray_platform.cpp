// The address notifications need the socket types first.
#include <winsock2.h>
#include <ws2ipdef.h>

#include <iphlpapi.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "connector/platform/message_box_style.hpp"
#include "connector/platform/tray_platform.hpp"
#include "win/computer_name.hpp"
#include "win/windows_credential_vault.hpp"
#include "win/windows_desktop_probe.hpp"
#include "win/windows_service_advertiser.hpp"
#include "win/windows_text.hpp"
#include "win/windows_tray.hpp"

namespace tamrin {
namespace {

// Per user session ("Local\\"): another user on the same computer has a tray of their own.
constexpr wchar_t kSingleCopyName[] = L"Local\\Vellamo.Connector.Tray";

AddressChange address_change(MIB_NOTIFICATION_TYPE type) {
  switch (type) {
    case MibAddInstance:
      return AddressChange::Added;
    case MibDeleteInstance:
      return AddressChange::Deleted;
    case MibInitialNotification:
      return AddressChange::Initial;
    case MibParameterNotification:
      break;
  }
  return AddressChange::Parameters;
}

// Unicast address changes, reported by the IP helper on a thread of its own.
class UnicastAddressWatch final : public AddressWatch {
 public:
  static std::unique_ptr<AddressWatch> start(std::function<void(AddressChange)> changed) {
    std::unique_ptr<UnicastAddressWatch> watch(new UnicastAddressWatch(std::move(changed)));
    if (NotifyUnicastIpAddressChange(AF_UNSPEC, &UnicastAddressWatch::on_change, watch.get(), FALSE,
                                     &watch->handle_) != NO_ERROR)
      return nullptr;
    return watch;
  }
  // Returns once no callback runs any more.
  ~UnicastAddressWatch() override { (void)CancelMibChangeNotify2(handle_); }

 private:
  explicit UnicastAddressWatch(std::function<void(AddressChange)> changed)
      : changed_(std::move(changed)) {}

  static void WINAPI on_change(void* context, MIB_UNICASTIPADDRESS_ROW*,
                               MIB_NOTIFICATION_TYPE type) {
    static_cast<UnicastAddressWatch*>(context)->changed_(address_change(type));
  }

  std::function<void(AddressChange)> changed_;
  HANDLE handle_ = nullptr;
};

class WindowsTrayPlatform final : public TrayPlatform {
 public:
  WindowsTrayPlatform() : ink_(system_ink_platform()) {}
  ~WindowsTrayPlatform() override {
    if (single_copy_ != nullptr)
      CloseHandle(single_copy_);
  }
  WindowsTrayPlatform(const WindowsTrayPlatform&) = delete;
  WindowsTrayPlatform& operator=(const WindowsTrayPlatform&) = delete;

  Result<CopyClaim, std::string> claim_single_copy() override {
    const HANDLE mutex = CreateMutexW(nullptr, FALSE, kSingleCopyName);
    const DWORD error = GetLastError();
    if (mutex == nullptr) {
      // The name exists but belongs to a process we may not open: a copy runs there.
      if (error == ERROR_ACCESS_DENIED)
        return CopyClaim::AlreadyRunning;
      SetLastError(error);
      return Err{last_error_text()};
    }
    if (error == ERROR_ALREADY_EXISTS) {
      CloseHandle(mutex);
      return CopyClaim::AlreadyRunning;
    }
    // Held until this process ends; the system closes it however it ends.
    single_copy_ = mutex;
    return CopyClaim::Claimed;
  }

  void show_start_failure(std::string_view text) override {
    const std::wstring body = wide_text(text).value_or(std::wstring());
    const std::wstring caption = wide_text(kTrayCaption).value_or(std::wstring());
    (void)MessageBoxW(nullptr, body.c_str(), caption.c_str(),
                      message_box_style(TrayBox::StartFailure, true));
  }

  std::optional<std::filesystem::path> log_file() override {
    // Wide, so that a user folder with any name is found as it is.
    const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
    if (local == nullptr || *local == L'\0')
      return std::nullopt;
    return std::filesystem::path(local) / L"Vellamo" / L"connector.log";
  }

  std::optional<std::string> computer_name() override { return computer_dns_host_name(); }
  CredentialVault& credential_vault() override { return vault_; }
  InkPlatform* ink() override { return ink_.get(); }
  DesktopProbe& desktop_probe() override { return probe_; }
  ServiceAdvertiser& service_advertiser() override { return advertiser_; }
  std::unique_ptr<AddressWatch> watch_addresses(
      std::function<void(AddressChange)> changed) override {
    return UnicastAddressWatch::start(std::move(changed));
  }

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
  HANDLE single_copy_ = nullptr;
};

}  // namespace

std::unique_ptr<TrayPlatform> system_tray_platform() {
  return std::make_unique<WindowsTrayPlatform>();
}

}  // namespace tamrin
