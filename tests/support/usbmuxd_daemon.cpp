/*
 * Runs a real usbmuxd process for one test, with its standard output and error appended to a
 * per-process log file, and stops it when the object goes. Before spawning, start checks that no
 * other daemon answers on the socket, then polls until the new one accepts connections or exits.
 * kill_now ends the process abruptly and clears the pid, so the destructor and a later restart do
 * not act on a process that is gone.
 */
#include "tests/support/usbmuxd_daemon.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

// Handed to posix_spawnp so the daemon inherits this process's environment.
extern char** environ;

namespace tamrin {

bool usbmuxd_answers() {
  // A probe that only tries to connect; the socket is closed whether or not the connection
  // succeeds.
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The value-initialized address keeps the final byte zero, so the path stays terminated even
  // when truncated.
  std::strncpy(address.sun_path, kUsbmuxdSocketPath, sizeof address.sun_path - 1);
  const bool connected =
      connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

// gtest's FAIL() returns from the function, which a constructor cannot do.
UsbmuxdDaemon::UsbmuxdDaemon() {
  // The pid in the name keeps test processes running in parallel from sharing one log.
  log_path_ = std::filesystem::temp_directory_path() /
              ("tamrin-usbmuxd-" + std::to_string(getpid()) + ".log");
  // Removes a log left by an earlier process with the same pid, so log() shows only this object's
  // runs.
  std::filesystem::remove(log_path_);
  start();
}

void UsbmuxdDaemon::start() {
  if (usbmuxd_answers())
    FAIL() << kUsbmuxdSocketPath << " is taken by a usbmuxd this test did not start; stop it first";

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child gets the log file as standard output and, through the dup2, as standard error;
  // O_APPEND keeps earlier runs when the daemon is restarted.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_path_.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  char* argv[] = {const_cast<char*>("usbmuxd"),
                  const_cast<char*>("-f"),
                  const_cast<char*>("-v"),
                  const_cast<char*>("-v"),
                  const_cast<char*>("-U"),
                  const_cast<char*>("root"),
                  nullptr};
  // posix_spawnp searches PATH and returns an error number instead of setting errno, so that
  // number goes to strerror.
  const int spawned = posix_spawnp(&pid_, "usbmuxd", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    pid_ = -1;
    FAIL() << "cannot start usbmuxd (" << std::strerror(spawned)
           << "); it comes with the Debian package usbmuxd";
  }

  // Wait for the daemon to listen, or to give up.
  for (int i = 0; i < 200; ++i) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      FAIL() << "usbmuxd stopped at start:\n" << log();
    }
    if (usbmuxd_answers())
      return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  FAIL() << "usbmuxd did not listen on " << kUsbmuxdSocketPath << ":\n" << log();
}

void UsbmuxdDaemon::kill_now() {
  if (pid_ <= 0)
    return;
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

// SIGTERM lets the daemon shut down in order, unlike kill_now, and the wait reaps it.
UsbmuxdDaemon::~UsbmuxdDaemon() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  if (!log_path_.empty())
    std::filesystem::remove(log_path_);
}

std::string UsbmuxdDaemon::log() const {
  std::ifstream in(log_path_);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace tamrin
