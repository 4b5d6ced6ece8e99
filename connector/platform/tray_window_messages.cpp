#include "connector/platform/tray_window_messages.hpp"

namespace tamrin {
namespace {

constexpr std::uint32_t kLeftButtonUp = 0x0202;
constexpr std::uint32_t kRightButtonUp = 0x0205;
constexpr std::uint64_t kPowerSuspend = 0x4;           // PBT_APMSUSPEND
constexpr std::uint64_t kPowerResumeAutomatic = 0x12;  // PBT_APMRESUMEAUTOMATIC

TrayWindowAction nothing(std::int64_t result = 0) {
  return {TrayWindowAction::Kind::Nothing, TrayCommand::Wake, false, result};
}

TrayWindowAction command(TrayCommand which, std::int64_t result = 0) {
  return {TrayWindowAction::Kind::Command, which, which == TrayCommand::Quit, result};
}

}  // namespace

TrayWindowAction tray_window_action(std::uint32_t message, std::uint64_t wparam,
                                    std::int64_t lparam, std::uint32_t taskbar_created) {
  if (taskbar_created != 0 && message == taskbar_created)
    return {TrayWindowAction::Kind::AddIcon, TrayCommand::Wake, false, 0};
  switch (message) {
    case kTrayIconCallback: {
      const auto mouse = static_cast<std::uint32_t>(lparam & 0xFFFF);
      if (mouse == kLeftButtonUp || mouse == kRightButtonUp)
        return {TrayWindowAction::Kind::OpenMenu, TrayCommand::Wake, false, 0};
      return nothing();
    }
    case kTrayCommandMessage:
      for (const TrayMenuItem& item : kTrayMenu) {
        if (item.command && item.id == wparam)
          return command(*item.command);
      }
      return nothing();
    case kTrayWakeMessage:
      return command(TrayCommand::Wake);
    case kTrayDisplayChange:
      return command(TrayCommand::DisplayChanged);
    case kTrayPowerBroadcast:
      if (wparam == kPowerSuspend)
        return command(TrayCommand::Suspended, 1);
      if (wparam == kPowerResumeAutomatic)
        return command(TrayCommand::Resumed, 1);
      return nothing(1);
    case kTrayTimer:
      if (wparam == kTrayIconRetryTimer)
        return {TrayWindowAction::Kind::AddIcon, TrayCommand::Wake, false, 0};
      return {};
    // How another program (the installer, before it replaces the executable) asks the tray to
    // end: the same path as the menu's Quit, so held input is released and the icon removed.
    case kTrayWindowClose:
      return command(TrayCommand::Quit);
    case kTrayWindowDestroy:
      return {TrayWindowAction::Kind::Quit, TrayCommand::Wake, false, 0};
    default:
      return {};
  }
}

}  // namespace tamrin
