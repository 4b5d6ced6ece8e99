#include <unistd.h>

#include <iostream>

#include <climits>
#include <memory>
#include <optional>
#include <string>

#include "connector/counting_sinks.hpp"
#include "connector/platform/tray_platform.hpp"
#include "core/trust/memory_credential_vault.hpp"
#include "posix/avahi_advertiser.hpp"
#include "posix/file_credential_vault.hpp"
#include "posix/file_desktop_probe.hpp"
#include "posix/terminal_tray.hpp"
#include "posix/usbmuxd_address.hpp"
#include "posix/xdg_paths.hpp"

namespace tamrin {
namespace {

// The folder of the connector's files under an XDG base folder.
constexpr const char* kAppFolder = "Vellamo";

// Linux has no Windows Ink: the tray counts what the iPad sends on a fixed screen and prints the
// same progress lines as the headless runner, so a tester sees input arrive; TAMRIN_INPUT_RECORD
// keeps the same record of every input event as in the headless mode.
class CountingInk final : public InkPlatform {
 public:
  void make_dpi_aware() override {}
  ScreenSize primary_screen_size() override { return CountingSinks::kScreen; }
  Result<std::unique_ptr<InputSink>, std::uint32_t> create_pen_sink(ScreenSize) override {
    return std::unique_ptr<InputSink>(std::make_unique<CountingSinks>(
        std::cout, headless_totals(), nullptr, nullptr, input_record_from_environment()));
  }
};

std::unique_ptr<CredentialVault> user_vault() {
  if (std::optional<std::filesystem::path> data = xdg_data_home())
    return std::make_unique<FileCredentialVault>(*data / kAppFolder / "credentials");
  // Without a home folder nothing can be kept: pairings last until the connector stops.
  return std::make_unique<MemoryCredentialVault>();
}

std::filesystem::path state_file(const char* name) {
  if (std::optional<std::filesystem::path> state = xdg_state_home())
    return *state / kAppFolder / name;
  return {};
}

class PosixTrayPlatform final : public TrayPlatform {
 public:
  PosixTrayPlatform() : vault_(user_vault()), probe_(state_file("desktop")) {}

  std::optional<std::filesystem::path> log_file() override {
    std::filesystem::path file = state_file("connector.log");
    if (file.empty())
      return std::nullopt;
    return file;
  }

  std::optional<std::string> computer_name() override {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0')
      return std::nullopt;
    return std::string(name);
  }

  CredentialVault& credential_vault() override { return *vault_; }
  InkPlatform& ink() override { return ink_; }
  DesktopProbe& desktop_probe() override { return probe_; }
  ServiceAdvertiser& service_advertiser() override { return advertiser_; }

  UsbmuxdAddress usbmuxd_address() override { return usbmuxd_address_from_environment(); }

  Result<std::unique_ptr<TrayUi>, TrayError> create_tray(std::string_view display_name) override {
    auto tray = TerminalTray::create(display_name, STDIN_FILENO, STDOUT_FILENO);
    if (!tray)
      return Err{tray.error()};
    return std::unique_ptr<TrayUi>(std::move(tray).value());
  }

 private:
  std::unique_ptr<CredentialVault> vault_;
  CountingInk ink_;
  FileDesktopProbe probe_;
  AvahiAdvertiser advertiser_;
};

}  // namespace

std::unique_ptr<TrayPlatform> system_tray_platform() {
  return std::make_unique<PosixTrayPlatform>();
}

}  // namespace tamrin
