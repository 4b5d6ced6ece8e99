#include "tests/support/terminal_program.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace tamrin::test {
namespace {

std::string_view name_of(std::string_view entry) {
  return entry.substr(0, entry.find('='));
}

}  // namespace

std::unique_ptr<TerminalProgram> TerminalProgram::start(
    const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
  int master = -1;
  int slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    ADD_FAILURE() << "openpty: " << std::strerror(errno);
    return nullptr;
  }
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
    posix_spawn_file_actions_adddup2(&actions, slave, fd);
  posix_spawn_file_actions_addclose(&actions, slave);

  std::vector<char*> args;
  for (const std::string& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    bool replaced = false;
    for (const std::string& own : environment)
      replaced = replaced || name_of(own) == name_of(*entry);
    if (!replaced)
      env.push_back(*entry);
  }
  for (const std::string& entry : environment)
    env.push_back(const_cast<char*>(entry.c_str()));
  env.push_back(nullptr);

  pid_t pid = -1;
  const int spawned =
      posix_spawn(&pid, argv.at(0).c_str(), &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(slave);
  if (spawned != 0) {
    ::close(master);
    ADD_FAILURE() << "cannot start " << argv.at(0) << ": " << std::strerror(spawned);
    return nullptr;
  }
  return std::unique_ptr<TerminalProgram>(new TerminalProgram(pid, master));
}

TerminalProgram::TerminalProgram(pid_t pid, int master)
    : pid_(pid), master_(master), reader_([this] { read_loop(); }) {}

TerminalProgram::~TerminalProgram() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  // The terminal's last writer is gone, so the reader sees the end.
  reader_.join();
  ::close(master_);
}

void TerminalProgram::read_loop() {
  char bytes[4096];
  while (true) {
    const ssize_t got = ::read(master_, bytes, sizeof bytes);
    if (got < 0 && errno == EINTR)
      continue;
    std::lock_guard lock(mutex_);
    if (got <= 0) {
      ended_ = true;
      grown_.notify_all();
      return;
    }
    for (ssize_t i = 0; i < got; ++i) {
      if (bytes[i] != '\r')
        output_.push_back(bytes[i]);
    }
    grown_.notify_all();
  }
}

std::optional<std::string> TerminalProgram::wait_for(std::string_view text,
                                                     std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  std::size_t found = std::string::npos;
  grown_.wait_for(lock, timeout, [&] {
    found = output_.find(text, consumed_);
    return found != std::string::npos || ended_;
  });
  if (found == std::string::npos)
    return std::nullopt;
  const std::size_t end = found + text.size();
  std::string passed = output_.substr(consumed_, end - consumed_);
  consumed_ = end;
  return passed;
}

void TerminalProgram::type(std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(master_, text.data(), text.size());
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
      return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

void TerminalProgram::signal(int number) {
  if (pid_ > 0)
    ::kill(pid_, number);
}

std::string TerminalProgram::transcript() {
  std::lock_guard lock(mutex_);
  return output_;
}

std::optional<int> TerminalProgram::finish(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (pid_ > 0) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      pid_ = -1;
      if (WIFEXITED(status))
        return WEXITSTATUS(status);
      return std::nullopt;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

}  // namespace tamrin::test
