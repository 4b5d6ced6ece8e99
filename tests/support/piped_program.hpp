#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tamrin::test {

// A real executable run with its standard output and standard error on pipes, read line by line
// as it writes them. The program is killed if the test lets go of it while it still runs.
class PipedProgram {
 public:
  // argv[0] is the executable's path; `environment` entries ("NAME=value") are added to ours.
  // Fails the calling test (and returns nothing) when the program cannot be started.
  static std::optional<PipedProgram> start(const std::vector<std::string>& argv,
                                           const std::vector<std::string>& environment = {});

  PipedProgram(PipedProgram&& other) noexcept;
  PipedProgram& operator=(PipedProgram&&) = delete;
  ~PipedProgram();

  // The next whole line of standard output without its line feed; nothing when the output
  // ended or no line came within `timeout`.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);

  struct Exit {
    // The exit status, or 128 + the signal number when a signal ended the program.
    int status = -1;
    // Standard output not yet taken by read_line, and all of standard error.
    std::string out;
    std::string err;
    bool timed_out = false;
  };
  // Waits for the program to end on its own; kills it after `timeout`.
  Exit finish(std::chrono::milliseconds timeout);

  // Standard error so far.
  const std::string& err() const { return err_; }
  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  void kill();

 private:
  PipedProgram(pid_t pid, int out_fd, int err_fd) : pid_(pid), out_fd_(out_fd), err_fd_(err_fd) {}
  // Reads what is ready on either pipe, waiting at most until `deadline`; false once both ended
  // or the deadline passed with nothing read.
  bool pump(std::chrono::steady_clock::time_point deadline);
  int reap();

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;
  std::string err_;
  int status_ = -1;
};

}  // namespace tamrin::test
