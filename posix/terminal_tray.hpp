#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "connector/platform/tray_ui.hpp"
#include "core/result.hpp"

namespace tamrin {

// The tray on a terminal, for Linux: the menu is printed and chosen by its number, information
// boxes wait for Enter, questions for "y" (anything else, Enter alone included, answers no). A
// wake-up from another thread arrives through a pipe, also while a box waits for its answer, as
// the Windows tray's message boxes keep handling messages. End of input, SIGINT and SIGTERM count
// as Quit.
class TerminalTray final : public TrayUi, private TrayDialogs {
 public:
  // Reads commands from `input_fd` and writes to `output_fd`.
  static Result<std::unique_ptr<TerminalTray>, TrayError> create(std::string_view display_name,
                                                                 int input_fd, int output_fd);
  ~TerminalTray() override;

  void install_handler(TrayHandler handler) override;
  void run() override;
  std::function<void()> waker() override;

 private:
  struct WakePipe;

  TerminalTray(std::string tip, std::shared_ptr<WakePipe> wake, int input_fd, int output_fd);

  void show_info(std::string_view text, const std::optional<std::string>& qr,
                 bool in_front) override;
  bool ask_yes_no(std::string_view question, bool in_front) override;

  // The menu until Quit or the end of input.
  void run_menu();
  void print(std::string_view text);
  void print_menu();
  // The next line the user typed, handing wake-ups to the handler meanwhile; nothing at the end
  // of input.
  std::optional<std::string> next_line();
  std::optional<std::string> take_buffered_line();

  const std::string tip_;
  const std::shared_ptr<WakePipe> wake_;
  const int input_fd_;
  const int output_fd_;
  TrayHandlerSlot slot_;
  std::string input_;
  bool input_ended_ = false;
};

}  // namespace tamrin
