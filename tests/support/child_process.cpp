/*
 * Runs a program with its standard output and error on two pipes, and a reader thread drains both
 * into strings until each reaches end of file. wait polls waitpid until the child exits or the
 * limit passes, kills it in the latter case, joins the reader and returns the status with both
 * outputs. The destructor kills and reaps a child that wait never collected. run_program pairs the
 * two for a single call, and find_program searches PATH for an executable.
 */
#include "tests/support/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

// The test's own environment, passed on to the spawned program.
extern char** environ;

namespace tamrin::test {

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args) {
  int out_pipe[2];
  int err_pipe[2];
  // O_CLOEXEC keeps the parent's pipe ends out of the child; the dup2 targets, standard output and
  // error, are new descriptors without that flag and stay open.
  if (pipe2(out_pipe, O_CLOEXEC) != 0) {
    // An early return leaves pid_ at -1 and no reader, so wait returns an Outcome with no status
    // and empty output.
    return;
  }
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);
  if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
    // A failed spawn leaves no child; the write ends are still closed below, so the reader sees
    // end of file at once.
    pid_ = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write ends must close, or the reader would never see end of file.
  close(out_pipe[1]);
  close(err_pipe[1]);
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
  // Both pipes are drained all along, so a chatty program never blocks on a full pipe.
  reader_ = std::thread([this] {
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    int open = 2;
    char buffer[4096];
    while (open > 0) {
      // Waits with no timeout; a poll error ends the reading.
      if (poll(fds, 2, -1) < 0) {
        break;
      }
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
          const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
          if (n <= 0) {
            // A descriptor set to -1 is ignored by poll; the loop ends once both pipes are closed.
            fds[i].fd = -1;
            --open;
          } else {
            (i == 0 ? out_ : err_).append(buffer, static_cast<std::size_t>(n));
          }
        }
      }
    }
  });
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    // The child is killed and reaped before the join, since the reader ends only when the child's
    // pipe ends close.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (reader_.joinable()) {
    reader_.join();
  }
  if (out_fd_ >= 0) {
    close(out_fd_);
  }
  if (err_fd_ >= 0) {
    close(err_fd_);
  }
}

ChildProcess::Outcome ChildProcess::wait(std::chrono::milliseconds limit) {
  Outcome outcome;
  if (pid_ > 0) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(pid_, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // On timeout the child is killed and status stays empty; a child ended by a signal also leaves
    // it empty, since WIFEXITED is false.
    if (done == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    } else if (WIFEXITED(status)) {
      outcome.status = WEXITSTATUS(status);
    }
    pid_ = -1;
  }
  if (reader_.joinable()) {
    reader_.join();
  }
  // Read after the join, so the reader thread no longer writes to these strings.
  outcome.out = out_;
  outcome.err = err_;
  return outcome;
}

ChildProcess::Outcome run_program(const std::string& program, const std::vector<std::string>& args,
                                  std::chrono::milliseconds limit) {
  ChildProcess child(program, args);
  return child.wait(limit);
}

std::optional<std::string> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path ? path : "");
  std::string folder;
  // Splits PATH at each ':' and returns the first executable candidate; with PATH unset, nothing
  // is found.
  while (std::getline(folders, folder, ':')) {
    const std::string candidate = folder + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

}  // namespace tamrin::test
