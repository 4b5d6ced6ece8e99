#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "connector/platform/desktop_probe.hpp"
#include "connector/platform/entry_platform.hpp"
#include "connector/platform/service_advertiser.hpp"
#include "connector/platform/tray_ui.hpp"
#include "core/result.hpp"
#include "core/trust/credential_vault.hpp"
#include "usb/usb_config.hpp"

namespace tamrin {

// Whether this is the only tray: the first copy claims the place for as long as its platform
// object lives.
enum class CopyClaim : std::uint8_t { Claimed, AlreadyRunning };

// What the system reports about one of this computer's network addresses.
enum class AddressChange : std::uint8_t {
  Added,
  Deleted,
  // Its lifetimes or flags changed: often, with IPv6 privacy addresses renewing theirs.
  Parameters,
  // The list as it stands when the watch starts.
  Initial,
};

// Whether `change` calls for the advertisement to be made anew: only when an address came or
// went. Withdrawing and registering again on every lifetime renewal would leave the service
// unseen for the seconds a registration takes, again and again.
bool changes_address_set(AddressChange change);

// Where usbmuxd listens, and a warning for the log when the platform was told of a place it did
// not understand and chose its own instead.
struct UsbmuxdChoice {
  UsbmuxdAddress address;
  std::optional<std::string> warning;
};

// Reports changes of the computer's network addresses while it lives.
class AddressWatch {
 public:
  virtual ~AddressWatch() = default;
};

// The platform services the tray application is built from. The driver makes every decision;
// each platform supplies only these calls.
class TrayPlatform {
 public:
  virtual ~TrayPlatform() = default;

  // Claims the tray's place in this user session (the credentials and the UDP port allow one
  // copy). An error text when the platform cannot tell; the tray then goes on.
  virtual Result<CopyClaim, std::string> claim_single_copy() = 0;
  // Shows a start-up failure to the user, before the program ends: a windowed program has no
  // console, so without it the program would just vanish. Returns once the user has seen it.
  virtual void show_start_failure(std::string_view text) = 0;

  // Where the log file goes, or nothing for standard error only.
  virtual std::optional<std::filesystem::path> log_file() = 0;
  // The computer's network host name as the system gives it, uncleaned; nothing when it has none.
  virtual std::optional<std::string> computer_name() = 0;
  // The credential store holding the link identity and the trust book.
  virtual CredentialVault& credential_vault() = 0;
  // The display, the DPI awareness and the pen sink; nothing where the system has no Windows Ink,
  // and the tray stands in for it.
  virtual InkPlatform* ink() = 0;
  virtual DesktopProbe& desktop_probe() = 0;
  virtual ServiceAdvertiser& service_advertiser() = 0;
  // Calls `changed`, on a thread of the system's, whenever a network address of this computer
  // changes, until the watch is dropped; nothing where the name service follows address changes
  // by itself.
  virtual std::unique_ptr<AddressWatch> watch_addresses(
      std::function<void(AddressChange)> changed) = 0;
  // Where usbmuxd listens: by default its TCP port on 127.0.0.1, as on Windows.
  virtual UsbmuxdChoice usbmuxd_address() { return {}; }
  // The tray on the calling thread, its tip naming `display_name`.
  virtual Result<std::unique_ptr<TrayUi>, TrayError> create_tray(std::string_view display_name) = 0;
};

// The display name: the computer's name cleaned to at most 64 bytes, or "Windows PC" when the
// system gives none or nothing is left after cleaning.
std::string computer_display_name(const std::optional<std::string>& computer_name);

// What a second copy says before it ends.
inline constexpr std::string_view kAlreadyRunningText = "Vellamo is already running.";

// This platform's own; defined by the platform layer.
std::unique_ptr<TrayPlatform> system_tray_platform();

}  // namespace tamrin
