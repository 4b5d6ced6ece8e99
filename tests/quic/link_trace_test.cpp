#include "quic/link_trace.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tamrin {
namespace {

// Each test program is one process, so the switch is set here before its first use.
TEST(LinkTrace, AnEmptyVariableSwitchesTracingOnForTheLifeOfTheProcess) {
  ASSERT_EQ(setenv("TAMRIN_LINK_TRACE", "", 1), 0);
  const TraceSink sink = link_trace_sink();
  ASSERT_TRUE(sink);
  ASSERT_EQ(unsetenv("TAMRIN_LINK_TRACE"), 0);
  EXPECT_TRUE(link_trace_sink()) << "the variable is read once";

  // The line goes to standard error with its prefix.
  char path[] = "/tmp/link-trace-XXXXXX";
  const int file = mkstemp(path);
  ASSERT_GE(file, 0);
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  dup2(file, STDERR_FILENO);
  sink("peer-3: control stream 0");
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(file);
  std::stringstream written;
  written << std::ifstream(path).rdbuf();
  std::remove(path);
  EXPECT_EQ(written.str(), "trace peer-3: control stream 0\n");
}

}  // namespace
}  // namespace tamrin
