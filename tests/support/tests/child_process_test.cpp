// The child-process launcher itself.
#include <gtest/gtest.h>

#include "support/child_process.hpp"

namespace zelo::testing {
namespace {

TEST(ChildProcessTest, CapturesStreamsExitCodeAndEnvironment) {
  // The shell prints the variable, copies stdin with cat, writes to stderr and exits 3, so each
  // captured channel can be checked separately.
  ProgramResult r = run_executable("/bin/sh", {"-c", "printf \"$ZELO_X\"; cat; printf err >&2; exit 3"},
                                   {{"ZELO_X", "from-env "}}, "from-stdin");
  EXPECT_EQ(r.out, "from-env from-stdin");
  EXPECT_EQ(r.err, "err");
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_FALSE(r.timed_out);

  // HOME is expected to be unset, so the child's environment holds only the variables passed in.
  ProgramResult clean = run_executable("/bin/sh", {"-c", "printf \"${HOME:-none}\""}, {});
  EXPECT_EQ(clean.out, "none");
}

TEST(ChildProcessTest, KillsAChildThatOutlivesItsTimeLimit) {
  ProgramResult r = run_executable("/bin/sh", {"-c", "exec sleep 30"}, {}, std::nullopt, std::chrono::milliseconds(200));
  EXPECT_TRUE(r.timed_out);
  // A kill by signal 9 is expected as exit code 128 + 9 = 137.
  EXPECT_EQ(r.exit_code, 128 + 9);
}

TEST(ChildProcessTest, InterruptsARunningChild) {
  RunningProgram p("/bin/sh", {"-c", "trap 'echo stopped; exit 0' INT; echo ready; while :; do sleep 0.05; done"}, {});
  // Waiting for "ready" makes sure the trap is installed before interrupt() sends SIGINT.
  ASSERT_TRUE(p.wait_for_output("ready\n", std::chrono::seconds(10)));
  p.interrupt();
  ProgramResult r = p.finish(std::chrono::seconds(10));
  EXPECT_EQ(r.out, "ready\nstopped\n");
  EXPECT_EQ(r.exit_code, 0);
}

}  // namespace
}  // namespace zelo::testing
