#include "connector/platform/tray_ui.hpp"

#include <fmt/format.h>

#include <utility>

namespace tamrin {

std::string debug_text(TrayCommand command) {
  switch (command) {
    case TrayCommand::PairWithCode:
      return "PairWithCode";
    case TrayCommand::AllowAsker:
      return "AllowAsker";
    case TrayCommand::PairOnCable:
      return "PairOnCable";
    case TrayCommand::ForgetAll:
      return "ForgetAll";
    case TrayCommand::Quit:
      return "Quit";
    case TrayCommand::Wake:
      return "Wake";
    case TrayCommand::DisplayChanged:
      return "DisplayChanged";
    case TrayCommand::Suspended:
      return "Suspended";
    case TrayCommand::Resumed:
      return "Resumed";
  }
  return "Unknown";
}

std::string tray_tip(std::string_view display_name) {
  return fmt::format("{} ({})", kTrayCaption, display_name);
}

void TrayHandlerSlot::dispatch(TrayCommand command, TrayDialogs& dialogs) {
  if (!handler_)
    return;
  TrayHandler handler = std::exchange(handler_, {});
  TrayReply reply = handler(command);
  handler_ = std::move(handler);

  // Nothing the user did opened these: an iPad asked.
  const bool in_front = command == TrayCommand::Wake;
  switch (reply.kind) {
    case TrayReply::Kind::None:
      return;
    case TrayReply::Kind::Info:
      dialogs.show_info(reply.text, reply.qr, in_front);
      return;
    case TrayReply::Kind::InfoThen:
      dialogs.show_info(reply.text, reply.qr, in_front);
      if (reply.then)
        reply.then();
      return;
    case TrayReply::Kind::Ask: {
      const bool yes = dialogs.ask_yes_no(reply.text, in_front);
      if (!reply.answer)
        return;
      if (const std::optional<std::string> text = reply.answer(yes))
        dialogs.show_info(*text, std::nullopt, in_front);
      return;
    }
  }
}

}  // namespace tamrin
