/*
 * Checks how a window message and its two parameters map to the tray's action. Icon clicks open
 * the menu. Menu ids and system messages become tray commands, each with a quit flag and a reply
 * value. The shell's taskbar message and one timer re-add the icon. Anything else falls through to
 * the default procedure.
 */
#include "connector/platform/tray_window_messages.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tamrin {
namespace {

TEST(TrayWindowMessages, EachMessageHasItsAction) {
  using Kind = TrayWindowAction::Kind;
  struct Case {
    std::string name;
    std::uint32_t message;
    std::uint64_t wparam;
    std::int64_t lparam;
    TrayWindowAction action;
  };
  // Builds the expected command action; quit marks the commands after which the window ends, and
  // result is the value the message answers with.
  const auto command = [](TrayCommand c, bool quit = false, std::int64_t result = 0) {
    return TrayWindowAction{Kind::Command, c, quit, result};
  };
  // Nothing, OpenMenu and AddIcon carry Wake only to fill the command field; unhandled messages
  // expect a default-built action instead, which the cases keep apart from nothing.
  const TrayWindowAction nothing{Kind::Nothing, TrayCommand::Wake, false, 0};
  const TrayWindowAction menu{Kind::OpenMenu, TrayCommand::Wake, false, 0};
  const TrayWindowAction add_icon{Kind::AddIcon, TrayCommand::Wake, false, 0};
  // What RegisterWindowMessageW might have given for "TaskbarCreated".
  constexpr std::uint32_t kTaskbarCreated = 0xC0F3;
  // For the icon's message, the mouse event sits in the low word of lparam and the high word is
  // ignored, as the third case shows.
  const std::vector<Case> cases = {
      {"left button release on the icon", 0x8001, 1, 0x0202, menu},
      {"right button release on the icon", 0x8001, 1, 0x0205, menu},
      {"the icon id in the high word does not matter", 0x8001, 1, 0x00010205, menu},
      {"a button press alone", 0x8001, 1, 0x0201, nothing},
      {"right button press", 0x8001, 1, 0x0204, nothing},
      {"mouse move", 0x8001, 1, 0x0200, nothing},
      {"menu item 1", 0x0111, 1, 0, command(TrayCommand::PairWithCode)},
      {"menu item 2", 0x0111, 2, 0, command(TrayCommand::AllowAsker)},
      {"menu item 3", 0x0111, 3, 0, command(TrayCommand::PairOnCable)},
      {"menu item 4", 0x0111, 4, 0, command(TrayCommand::ForgetAll)},
      {"menu item 9 quits after the handler", 0x0111, 9, 0, command(TrayCommand::Quit, true)},
      {"unused ids", 0x0111, 5, 0, nothing},
      {"id 0 (the separator)", 0x0111, 0, 0, nothing},
      {"wake", 0x8002, 0, 0, command(TrayCommand::Wake)},
      {"display change", 0x007E, 32, 0, command(TrayCommand::DisplayChanged)},
      {"suspend", 0x0218, 0x4, 0, command(TrayCommand::Suspended, false, 1)},
      {"resume", 0x0218, 0x12, 0, command(TrayCommand::Resumed, false, 1)},
      {"other power events still answer TRUE", 0x0218, 0xA, 0,
       TrayWindowAction{Kind::Nothing, TrayCommand::Wake, false, 1}},
      {"destroy ends the loop", 0x0002, 0, 0, TrayWindowAction{Kind::Quit}},
      {"close quits as the menu's Quit does", 0x0010, 0, 0, command(TrayCommand::Quit, true)},
      {"anything else goes to the default procedure", 0x000F, 0, 0, TrayWindowAction{}},
      // Explorer restarted: its new taskbar knows no icons.
      {"the taskbar was created", kTaskbarCreated, 0, 0, add_icon},
      {"the icon's retry timer", 0x0113, 1, 0, add_icon},
      {"another timer", 0x0113, 2, 0, TrayWindowAction{}},
  };
  for (const Case& c : cases) {
    // The same value is passed as the registered taskbar message, so the taskbar case matches it.
    EXPECT_EQ(tray_window_action(c.message, c.wparam, c.lparam, kTaskbarCreated), c.action)
        << c.name;
  }
}

// Before the shell's message is registered, nothing stands for it.
TEST(TrayWindowMessages, NoTaskbarMessageMatchesNothing) {
  // With a registered value of 0, message 0 must not be taken for the taskbar message.
  EXPECT_EQ(tray_window_action(0, 0, 0, 0), TrayWindowAction{});
}

}  // namespace
}  // namespace tamrin
