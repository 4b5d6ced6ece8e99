#include "tests/support/piped_program.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace tamrin::test {
namespace {

void close_fd(int& fd) {
  if (fd >= 0)
    ::close(fd);
  fd = -1;
}

}  // namespace

std::optional<PipedProgram> PipedProgram::start(const std::vector<std::string>& argv,
                                                const std::vector<std::string>& environment) {
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return std::nullopt;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);

  std::vector<char*> args;
  for (const std::string& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (char** entry = environ; *entry != nullptr; ++entry)
    env.push_back(*entry);
  for (const std::string& entry : environment)
    env.push_back(const_cast<char*>(entry.c_str()));
  env.push_back(nullptr);

  pid_t pid = -1;
  const int spawned =
      posix_spawn(&pid, argv.at(0).c_str(), &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (spawned != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    ADD_FAILURE() << "cannot start " << argv.at(0) << ": " << std::strerror(spawned);
    return std::nullopt;
  }
  return PipedProgram(pid, out_pipe[0], err_pipe[0]);
}

PipedProgram::PipedProgram(PipedProgram&& other) noexcept
    : pid_(other.pid_),
      out_fd_(other.out_fd_),
      err_fd_(other.err_fd_),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)),
      status_(other.status_) {
  other.pid_ = -1;
  other.out_fd_ = -1;
  other.err_fd_ = -1;
}

PipedProgram::~PipedProgram() {
  kill();
  close_fd(out_fd_);
  close_fd(err_fd_);
}

bool PipedProgram::pump(std::chrono::steady_clock::time_point deadline) {
  if (out_fd_ < 0 && err_fd_ < 0)
    return false;
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  const int ready = ::poll(fds, 2, static_cast<int>(std::max<long>(left.count(), 0)));
  if (ready < 0 && errno == EINTR)
    return true;
  if (ready <= 0)
    return false;
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0 || fds[i].revents == 0)
      continue;
    char buffer[4096];
    const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
    if (got <= 0) {
      close_fd(i == 0 ? out_fd_ : err_fd_);
      continue;
    }
    (i == 0 ? out_ : err_).append(buffer, static_cast<std::size_t>(got));
  }
  return true;
}

std::optional<std::string> PipedProgram::read_line(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto end = out_.find('\n');
    if (end != std::string::npos) {
      std::string line = out_.substr(0, end);
      out_.erase(0, end + 1);
      return line;
    }
    if (out_fd_ < 0 || !pump(deadline))
      return std::nullopt;
  }
}

PipedProgram::Exit PipedProgram::finish(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  Exit exit;
  while (out_fd_ >= 0 || err_fd_ >= 0) {
    if (!pump(deadline) && std::chrono::steady_clock::now() >= deadline) {
      exit.timed_out = true;
      kill();
      break;
    }
  }
  exit.status = reap();
  exit.out = std::move(out_);
  exit.err = err_;
  out_.clear();
  return exit;
}

void PipedProgram::kill() {
  if (pid_ <= 0)
    return;
  ::kill(pid_, SIGKILL);
  reap();
}

int PipedProgram::reap() {
  if (pid_ <= 0)
    return status_;
  int raw = 0;
  while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return status_;
}

}  // namespace tamrin::test
