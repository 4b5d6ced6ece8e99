#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tamrin::test {

// A real executable run on a pseudo-terminal, as a person at a terminal runs it: what it writes
// (standard output and standard error alike) is read as it comes, and lines are typed into it.
class TerminalProgram {
 public:
  // argv[0] is the executable's path; `environment` entries ("NAME=value") replace ours of the
  // same name. Fails the calling test (and returns nothing) when the program cannot be started.
  static std::unique_ptr<TerminalProgram> start(const std::vector<std::string>& argv,
                                                const std::vector<std::string>& environment);
  ~TerminalProgram();
  TerminalProgram(const TerminalProgram&) = delete;
  TerminalProgram& operator=(const TerminalProgram&) = delete;

  // Waits until `text` appears after everything an earlier wait_for consumed; returns what came
  // between that point and the end of `text` (carriage returns removed) and consumes it. Nothing
  // when `text` did not come within `timeout`.
  std::optional<std::string> wait_for(std::string_view text, std::chrono::milliseconds timeout);
  // Types `text` as it stands (end a line with "\n").
  void type(std::string_view text);
  // Sends `number` to the program.
  void signal(int number);
  // Everything written so far, carriage returns removed.
  std::string transcript();

  // Waits for the program to end on its own; kills it after `timeout`. The exit status, or
  // nothing when it had to be killed.
  std::optional<int> finish(std::chrono::milliseconds timeout);

 private:
  TerminalProgram(pid_t pid, int master);
  void read_loop();

  pid_t pid_;
  int master_;
  std::mutex mutex_;
  std::condition_variable grown_;
  std::string output_;
  std::size_t consumed_ = 0;
  bool ended_ = false;
  std::thread reader_;
};

}  // namespace tamrin::test
