#include "posix/terminal_tray.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include "posix/terminal_qr.hpp"

namespace tamrin {
namespace {

// The wake pipe's write end while a tray runs, for the stop signals' handler.
std::atomic<int> g_stop_fd{-1};
constexpr char kWakeByte = 'w';
constexpr char kStopByte = 's';
// The longest unfinished input line kept while waiting for its end.
constexpr std::size_t kLongestLine = 4096;

// Async-signal-safe: one write.
void on_stop_signal(int) {
  const int fd = g_stop_fd.load();
  if (fd >= 0) {
    const char byte = kStopByte;
    [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
  }
}

}  // namespace

// Wake-ups from other threads: one byte each into a pipe the tray's loop watches. The tray owns
// the pipe; copies of the waker may outlive it and then write nowhere.
struct TerminalTray::WakePipe {
  std::mutex mutex;
  int read_fd = -1;
  int write_fd = -1;

  void signal() {
    std::lock_guard lock(mutex);
    if (write_fd < 0)
      return;
    const char byte = kWakeByte;
    // A full pipe already holds a wake-up for the tray.
    [[maybe_unused]] const ssize_t written = ::write(write_fd, &byte, 1);
  }

  struct Drained {
    bool wake = false;
    bool stop = false;
  };
  // Reads every waiting byte.
  Drained drain() {
    char bytes[64];
    Drained drained;
    ssize_t got = 0;
    while ((got = ::read(read_fd, bytes, sizeof bytes)) > 0) {
      for (ssize_t i = 0; i < got; ++i) {
        drained.wake = drained.wake || bytes[i] == kWakeByte;
        drained.stop = drained.stop || bytes[i] == kStopByte;
      }
    }
    return drained;
  }

  void close() {
    std::lock_guard lock(mutex);
    ::close(std::exchange(read_fd, -1));
    ::close(std::exchange(write_fd, -1));
  }
};

Result<std::unique_ptr<TerminalTray>, TrayError> TerminalTray::create(std::string_view display_name,
                                                                      int input_fd, int output_fd) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
    return Err{TrayError{fmt::format("wake pipe: {}", std::strerror(errno))}};
  auto wake = std::make_shared<WakePipe>();
  wake->read_fd = fds[0];
  wake->write_fd = fds[1];
  return std::unique_ptr<TerminalTray>(
      new TerminalTray(tray_tip(display_name), std::move(wake), input_fd, output_fd));
}

TerminalTray::TerminalTray(std::string tip, std::shared_ptr<WakePipe> wake, int input_fd,
                           int output_fd)
    : tip_(std::move(tip)), wake_(std::move(wake)), input_fd_(input_fd), output_fd_(output_fd) {}

TerminalTray::~TerminalTray() {
  wake_->close();
}

void TerminalTray::install_handler(TrayHandler handler) {
  slot_.install(std::move(handler));
}

std::function<void()> TerminalTray::waker() {
  return [wake = wake_] { wake->signal(); };
}

void TerminalTray::print(std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(output_fd_, text.data(), text.size());
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
      return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

void TerminalTray::print_menu() {
  std::string menu = fmt::format("\n{}\n", tip_);
  for (const TrayMenuItem& item : kTrayMenu) {
    if (item.command)
      menu += fmt::format("  {}  {}\n", item.id, item.text);
  }
  menu += "Choose: ";
  print(menu);
}

void TerminalTray::run() {
  // Ctrl+C or a polite kill stops like Quit, so the iPads are told and held input is released.
  g_stop_fd.store(wake_->write_fd);
  struct sigaction stop {};
  stop.sa_handler = on_stop_signal;
  sigemptyset(&stop.sa_mask);
  struct sigaction old_interrupt {};
  struct sigaction old_terminate {};
  ::sigaction(SIGINT, &stop, &old_interrupt);
  ::sigaction(SIGTERM, &stop, &old_terminate);
  run_menu();
  ::sigaction(SIGINT, &old_interrupt, nullptr);
  ::sigaction(SIGTERM, &old_terminate, nullptr);
  g_stop_fd.store(-1);
  print(fmt::format("{} stopped\n", kTrayCaption));
}

void TerminalTray::run_menu() {
  print_menu();
  while (true) {
    const std::optional<std::string> line = next_line();
    if (!line) {
      // The terminal is gone: as if the user had chosen Quit.
      slot_.dispatch(TrayCommand::Quit, *this);
      break;
    }
    std::optional<TrayCommand> command;
    for (const TrayMenuItem& item : kTrayMenu) {
      if (item.command && *line == std::to_string(item.id))
        command = item.command;
    }
    if (command) {
      slot_.dispatch(*command, *this);
      if (*command == TrayCommand::Quit)
        break;
    }
    print_menu();
  }
}

// A terminal has no windows to come in front of.
void TerminalTray::show_info(std::string_view text, const std::optional<std::string>& qr, bool) {
  std::string box = fmt::format("\n[{}]\n{}\n", kTrayCaption, text);
  if (qr) {
    if (std::optional<std::string> drawing = terminal_qr(*qr))
      box += "\n" + *drawing;
  }
  box += "[Enter: OK] ";
  print(box);
  next_line();
}

bool TerminalTray::ask_yes_no(std::string_view question, bool) {
  print(fmt::format("\n[{}]\n{}\n[y: Yes, Enter: No] ", kTrayCaption, question));
  const std::optional<std::string> line = next_line();
  return line && (*line == "y" || *line == "Y" || *line == "yes" || *line == "Yes");
}

std::optional<std::string> TerminalTray::take_buffered_line() {
  const std::size_t end = input_.find('\n');
  if (end == std::string::npos)
    return std::nullopt;
  std::string line = input_.substr(0, end);
  input_.erase(0, end + 1);
  // Terminals in raw-ish modes send CR LF.
  if (!line.empty() && line.back() == '\r')
    line.pop_back();
  return line;
}

std::optional<std::string> TerminalTray::next_line() {
  while (true) {
    if (std::optional<std::string> line = take_buffered_line())
      return line;
    if (input_ended_)
      return std::nullopt;

    pollfd watched[2] = {{input_fd_, POLLIN, 0}, {wake_->read_fd, POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR)
        continue;
      input_ended_ = true;
      continue;
    }
    if ((watched[1].revents & POLLIN) != 0) {
      const WakePipe::Drained drained = wake_->drain();
      // A stop ends the input: boxes close as unanswered and the menu quits.
      if (drained.stop)
        input_ended_ = true;
      // Handled here even while a box waits, so an asking iPad is not kept waiting.
      else if (drained.wake)
        slot_.dispatch(TrayCommand::Wake, *this);
    }
    if ((watched[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      char bytes[256];
      const ssize_t got = ::read(input_fd_, bytes, sizeof bytes);
      if (got > 0) {
        input_.append(bytes, static_cast<std::size_t>(got));
        // Answers are a few characters; a line that never ends is dropped, not kept growing.
        if (input_.size() > kLongestLine && input_.find('\n') == std::string::npos)
          input_.clear();
      } else if (got == 0 || errno != EINTR)
        input_ended_ = true;
    }
  }
}

}  // namespace tamrin
