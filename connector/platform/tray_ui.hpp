#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tamrin {

// What the tray window hands to the driver: the menu's items, the wake-up from other threads,
// and the system's display and power broadcasts.
enum class TrayCommand : std::uint8_t {
  PairWithCode = 0,
  AllowAsker = 1,
  PairOnCable = 2,
  ForgetAll = 3,
  Quit = 4,
  Wake = 5,
  DisplayChanged = 6,
  Suspended = 7,
  Resumed = 8,
};

// "PairWithCode", "Wake", ...
std::string debug_text(TrayCommand command);

// One line of the tray's menu; a separator has no command.
struct TrayMenuItem {
  std::uint16_t id = 0;
  std::string_view text;
  std::optional<TrayCommand> command;
};

// The menu, top to bottom.
inline constexpr TrayMenuItem kTrayMenu[] = {
    {1, "Pair an iPad with a code...", TrayCommand::PairWithCode},
    {2, "Allow an iPad that asks...", TrayCommand::AllowAsker},
    {3, "Pair the iPad on the USB cable...", TrayCommand::PairOnCable},
    {4, "Forget all iPads...", TrayCommand::ForgetAll},
    {0, "", std::nullopt},
    {9, "Quit Vellamo", TrayCommand::Quit},
};

// The caption of every box the tray shows.
inline constexpr std::string_view kTrayCaption = "Vellamo";

// "Vellamo (Studio PC)": the icon's tip.
std::string tray_tip(std::string_view display_name);

// The driver's answer to a command, which the tray shows.
struct TrayReply {
  enum class Kind : std::uint8_t {
    None,
    // An information box with `text`.
    Info,
    // An information box with `text`, then `then` runs.
    InfoThen,
    // A yes/no question with `text` ("No" is the default); `answer` runs with the choice, and a
    // text it gives is shown in an information box.
    Ask,
  };

  Kind kind = Kind::None;
  std::string text;
  std::function<void()> then;
  std::function<std::optional<std::string>(bool yes)> answer;
  // A text the tray may also draw as a QR code beside an information box, where it can (the
  // pairing offer). It carries a secret: never logged.
  std::optional<std::string> qr;

  static TrayReply none() { return {}; }
  static TrayReply info(std::string text) { return {Kind::Info, std::move(text), {}, {}, {}}; }
  static TrayReply info_then(std::string text, std::function<void()> then) {
    return {Kind::InfoThen, std::move(text), std::move(then), {}, {}};
  }
  static TrayReply ask(std::string question,
                       std::function<std::optional<std::string>(bool yes)> answer) {
    return {Kind::Ask, std::move(question), {}, std::move(answer), {}};
  }
};

// The driver's handler; runs on the tray's thread.
using TrayHandler = std::function<TrayReply(TrayCommand)>;

// The two kinds of box a tray can show, both modal on the tray's thread. While one is open the
// tray keeps handing commands to the handler. `in_front`: the box opens without the user having
// just chosen anything (an iPad's request woke the tray), so it must come to the front and stay
// above the user's windows, or it opens behind them and expires unseen.
class TrayDialogs {
 public:
  virtual ~TrayDialogs() = default;
  // `qr`: drawn as a QR code with the text where the tray can draw one.
  virtual void show_info(std::string_view text, const std::optional<std::string>& qr,
                         bool in_front) = 0;
  // True exactly when the user chose "Yes".
  virtual bool ask_yes_no(std::string_view question, bool in_front) = 0;
};

// The tray's single handler slot. The handler is taken out while it runs, so a command arriving
// from inside it is dropped instead of re-entering it, and put back before its reply is shown, so
// commands arriving while a box is open are handled at once. The boxes of a Wake come in front.
class TrayHandlerSlot {
 public:
  void install(TrayHandler handler) { handler_ = std::move(handler); }
  // Hands `command` to the handler and shows the reply through `dialogs`.
  void dispatch(TrayCommand command, TrayDialogs& dialogs);

 private:
  TrayHandler handler_;
};

// Why the tray could not be created: the system's error text.
struct TrayError {
  std::string text;
};

// The tray as the driver sees it: an icon with the menu, and the message loop that runs on the
// thread that created it.
class TrayUi {
 public:
  virtual ~TrayUi() = default;

  // Installed before run; every command goes to it.
  virtual void install_handler(TrayHandler handler) = 0;
  // Runs until the user quits (after Quit was handed to the handler) or the window is destroyed;
  // the icon is removed before it returns.
  virtual void run() = 0;
  // Asks the tray's thread to hand Wake to the handler. Callable from any thread, also after the
  // tray has gone (it then does nothing).
  virtual std::function<void()> waker() = 0;
};

}  // namespace tamrin
