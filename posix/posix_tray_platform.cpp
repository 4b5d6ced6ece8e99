#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fmt/format.h>

#include <iostream>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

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
  ~PosixTrayPlatform() override {
    if (lock_fd_ >= 0)
      ::close(lock_fd_);
  }
  PosixTrayPlatform(const PosixTrayPlatform&) = delete;
  PosixTrayPlatform& operator=(const PosixTrayPlatform&) = delete;

  // A lock on a file beside the log, held while this process lives; the system lets go of it
  // however the process ends.
  Result<CopyClaim, std::string> claim_single_copy() override {
    const std::filesystem::path file = state_file("tray.lock");
    if (file.empty())
      return Err{std::string("no state folder for the lock")};
    std::error_code ignored;
    std::filesystem::create_directories(file.parent_path(), ignored);
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
      return Err{fmt::format("{}: {}", file.string(), std::strerror(errno))};
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      ::close(fd);
      if (error == EWOULDBLOCK)
        return CopyClaim::AlreadyRunning;
      return Err{fmt::format("{}: {}", file.string(), std::strerror(error))};
    }
    lock_fd_ = fd;
    return CopyClaim::Claimed;
  }

  // On the terminal the tray runs on, as its boxes are; the program ends right after, so it does
  // not wait for Enter.
  void show_start_failure(std::string_view text) override {
    std::cout << fmt::format("\n[{}]\n{}\n", kTrayCaption, text) << std::flush;
  }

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
  // Linux has no Windows Ink.
  InkPlatform* ink() override { return nullptr; }
  DesktopProbe& desktop_probe() override { return probe_; }
  ServiceAdvertiser& service_advertiser() override { return advertiser_; }
  // The Avahi daemon announces the service on new addresses itself.
  std::unique_ptr<AddressWatch> watch_addresses(std::function<void(AddressChange)>) override {
    return nullptr;
  }

  UsbmuxdChoice usbmuxd_address() override { return usbmuxd_address_from_environment(); }

  Result<std::unique_ptr<TrayUi>, TrayError> create_tray(std::string_view display_name) override {
    auto tray = TerminalTray::create(display_name, STDIN_FILENO, STDOUT_FILENO);
    if (!tray)
      return Err{tray.error()};
    return std::unique_ptr<TrayUi>(std::move(tray).value());
  }

 private:
  std::unique_ptr<CredentialVault> vault_;
  FileDesktopProbe probe_;
  AvahiAdvertiser advertiser_;
  int lock_fd_ = -1;
};

}  // namespace

std::unique_ptr<TrayPlatform> system_tray_platform() {
  return std::make_unique<PosixTrayPlatform>();
}

}  // namespace tamrin
