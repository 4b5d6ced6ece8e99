#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tamrin::test {

// A program run beside the test with its standard output and error collected.
class ChildProcess {
 public:
  struct Outcome {
    // The exit status; absent when the program could not be started or was killed.
    std::optional<int> status;
    std::string out;
    std::string err;
  };

  // Starts `program` with `args`; a program that cannot be started ends with no status.
  ChildProcess(const std::string& program, const std::vector<std::string>& args);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Waits up to `limit`, then kills the program.
  Outcome wait(std::chrono::milliseconds limit);

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;
  std::string err_;
  std::thread reader_;
};

// Runs a program to its end, or kills it after `limit`.
ChildProcess::Outcome run_program(const std::string& program, const std::vector<std::string>& args,
                                  std::chrono::milliseconds limit);

// The full path of a program on PATH, if it is there.
std::optional<std::string> find_program(const std::string& name);

}  // namespace tamrin::test
