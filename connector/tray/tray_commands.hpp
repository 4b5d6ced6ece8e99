#pragma once

#include <asio.hpp>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "connector/host/host.hpp"
#include "connector/platform/entry_platform.hpp"
#include "connector/platform/tray_ui.hpp"
#include "core/crypto/link_identity.hpp"
#include "core/link/ceremony_answers.hpp"
#include "core/trust/shared_trust_state.hpp"

namespace tamrin {

// Dialog texts of the tray's commands.
inline constexpr std::string_view kPairWithCodeText =
    "On the iPad, open Vellamo, choose this computer (\"{}\") and enter this code:\n\n{}\n\nThe "
    "code works for 2 minutes.";
inline constexpr std::string_view kAllowWaitingText =
    "Waiting for an iPad to ask. On the iPad, choose \"{}\" and tap Connect.\n\nPress OK to stop "
    "waiting.";
inline constexpr std::string_view kAllowQuestion =
    "Allow \"{}\" to use this computer?\n\nAllow only if the iPad shows the same code:\n\n{}";
inline constexpr std::string_view kCableQuestion =
    "Pair \"{}\" on the USB cable?\n\nPair only if the iPad shows the same code:\n\n{}";
inline constexpr std::string_view kNoCableRequestText =
    "No iPad is waiting on the USB cable. Connect it and open Vellamo on the iPad.";
inline constexpr std::string_view kCableGoneText = "The iPad on the cable is no longer waiting.";
inline constexpr std::string_view kCableSaveFailedText = "Could not save the pairing.";
inline constexpr std::string_view kCablePairedText = "Paired \"{}\".";
inline constexpr std::string_view kCableAlreadyPairedText = "\"{}\" is already paired.";
inline constexpr std::string_view kCableBookFullText =
    "Could not pair \"{}\": 8 iPads are paired already. Forget them first.";
inline constexpr std::string_view kForgetQuestion =
    "Forget every paired iPad? Each one must pair again.";
inline constexpr std::string_view kForgetFailedText = "Could not forget the iPads.";
inline constexpr std::string_view kStoppingReason = "connector stopping";

// What the command handler reaches. Everything is shared with the runtime's tasks; the handler
// only takes short locked steps and never waits on a task.
struct TrayContext {
  std::shared_ptr<Host> host;
  std::shared_ptr<SharedTrustState> trust;
  std::shared_ptr<const LinkIdentity> identity;
  std::string display_name;
  // The answer to an allow request, for the connection that asked (the Wi-Fi listener).
  std::function<void(std::uint64_t connection, AllowVerdict verdict)> send_allow_verdict;
  // The screen size after a display change.
  InkPlatform* ink = nullptr;
  // Read by the desktop watch.
  std::shared_ptr<std::atomic<bool>> asleep;
  // Where the suspend of a power notification runs, off the tray's thread.
  asio::any_io_executor executor;
  std::function<std::uint64_t()> clock;
  // A pairing offer or an allow wait is shown (for the firewall hint); may be empty.
  std::function<void()> pairing_shown;
  // The computer resumed: the advertisement is made anew. Returns at once.
  std::function<void()> network_changed;
};

// The tray driver's handler: one command in, the reply to show out.
TrayReply handle_tray_command(const TrayContext& context, TrayCommand command);

}  // namespace tamrin
