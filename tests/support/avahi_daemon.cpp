/*
 * Starts a private Avahi daemon for a test, first bringing up the system bus when its socket does
 * not accept connections. start checks the bus by connecting to its socket, starts dbus-daemon
 * when needed and polls until it answers, stops if avahi-daemon --check succeeds, writes a
 * configuration into a fresh temporary folder, and waits for the startup line in the daemon's
 * standard error. Every failure adds a test failure and returns nullptr; the discarded object's
 * destructor then stops whatever was started and removes the folder. terminate stops a process
 * with SIGTERM and waits up to ten seconds.
 */
#include "tests/support/avahi_daemon.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

namespace tamrin::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kBusSocket = "/run/dbus/system_bus_socket";
constexpr const char* kBusPidFile = "/run/dbus/pid";
constexpr auto kStartWait = 10s;

// True only when a Unix stream connection to the bus socket succeeds; a socket file left behind
// with no daemon behind it gives false.
bool bus_answers() {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The zeroed address and the copy bounded to one byte less keep the path NUL-terminated.
  std::strncpy(address.sun_path, kBusSocket, sizeof address.sun_path - 1);
  const bool connected =
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

// SIGTERM, so that the daemon removes its pid file and socket, then wait for it.
void terminate(std::optional<PipedProgram>& program) {
  if (!program || !program->running())
    return;
  ::kill(program->pid(), SIGTERM);
  const PipedProgram::Exit exit = program->finish(10s);
  if (exit.timed_out)
    ADD_FAILURE() << "the daemon did not stop on SIGTERM";
  program.reset();
}

}  // namespace

std::unique_ptr<AvahiDaemon> AvahiDaemon::start() {
  // Built with new because the constructor is private.
  std::unique_ptr<AvahiDaemon> daemon(new AvahiDaemon());
  char folder[] = "/tmp/tamrin-avahi-XXXXXX";
  // mkdtemp replaces the XXXXXX in place, so folder then holds the created path.
  if (::mkdtemp(folder) == nullptr) {
    ADD_FAILURE() << "no temporary folder";
    return nullptr;
  }
  daemon->folder_ = folder;

  // bus_ is set only here, so the destructor stops a bus only when this call started it.
  if (!bus_answers()) {
    std::filesystem::create_directories("/run/dbus");
    // Left by a bus that is gone; the bus refuses to start while it is there.
    std::filesystem::remove(kBusPidFile);
    auto bus = PipedProgram::start({"/usr/bin/dbus-daemon", "--system", "--nofork"});
    if (!bus)
      return nullptr;
    daemon->bus_.emplace(std::move(*bus));
    const auto deadline = std::chrono::steady_clock::now() + kStartWait;
    // Polls every 20 ms for up to kStartWait.
    while (!bus_answers() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(20ms);
    if (!bus_answers()) {
      ADD_FAILURE() << "the system bus did not come up: " << daemon->bus_->err();
      return nullptr;
    }
  }

  auto running = PipedProgram::start({"/usr/sbin/avahi-daemon", "--check"});
  if (!running)
    return nullptr;
  // A zero status from --check means a daemon already runs, as the failure message states.
  if (running->finish(kStartWait).status == 0) {
    ADD_FAILURE() << "another Avahi daemon runs; stop it to run this test";
    return nullptr;
  }

  const std::filesystem::path config = daemon->folder_ / "avahi-daemon.conf";
  std::ofstream(config) << "[server]\n"
                           "use-ipv4=yes\n"
                           "use-ipv6=no\n"
                           "allow-interfaces=lo\n"
                           "enable-dbus=yes\n"
                           "[wide-area]\n"
                           "enable-wide-area=no\n"
                           "[publish]\n"
                           "publish-hinfo=no\n"
                           "publish-workstation=no\n";
  auto avahi = PipedProgram::start({"/usr/sbin/avahi-daemon", "--file=" + config.string(),
                                    "--no-rlimits", "--no-drop-root", "--no-chroot"});
  if (!avahi)
    return nullptr;
  daemon->avahi_.emplace(std::move(*avahi));
  const auto deadline = std::chrono::steady_clock::now() + kStartWait;
  // Ends on the startup line, on the daemon's exit, or at the deadline; the check after the loop
  // tells these apart.
  while (daemon->avahi_->err().find("Server startup complete") == std::string::npos &&
         daemon->avahi_->running() && std::chrono::steady_clock::now() < deadline) {
    // Reading standard output also collects standard error.
    daemon->avahi_->read_line(50ms);
  }
  if (daemon->avahi_->err().find("Server startup complete") == std::string::npos) {
    ADD_FAILURE() << "the Avahi daemon did not start: " << daemon->avahi_->err();
    return nullptr;
  }
  return daemon;
}

void AvahiDaemon::stop_avahi() {
  terminate(avahi_);
}

AvahiDaemon::~AvahiDaemon() {
  // Avahi stops before the bus it uses.
  terminate(avahi_);
  if (bus_) {
    terminate(bus_);
    // The bus leaves its pid file behind, which would stop the next start.
    std::filesystem::remove(kBusPidFile);
  }
  if (!folder_.empty())
    std::filesystem::remove_all(folder_);
}

}  // namespace tamrin::test
