/*
 * Checks MyShell: CommandFolder's split of a command path, ShellWait's result for programs that
 * end, stay or are missing, and AsyncShell's hold on one process through ProcessId, AsyncEnd and
 * AsyncStop, including a path with a blank in it.
 */
#include "service_host/my_shell.h"

#include <gtest/gtest.h>

#include "common/app_helpers.h"
#include "tests/service_host/probe.h"
#include "tests/support/sandbox.h"

namespace ferrow {
namespace {

using testing::Probes;

TEST(MyShellTest, CommandFolderIsEverythingUpToTheLastBackslash) {
  EXPECT_EQ(CommandFolder("C:\\Games\\Client\\run.exe"), "C:\\Games\\Client\\");
  // With no backslash there is no folder part, so the result is empty.
  EXPECT_EQ(CommandFolder("run.exe"), "");
}

TEST(MyShellTest, ShellWaitReportsWhetherTheProgramEndedInTime) {
  testing::Sandbox sandbox;
  Probes probes(sandbox);
  MyShell shell;
  // True only when the program ends within the wait: the "exit" probe ends, the "stay" probe
  // outlives the shorter wait, and a missing program never starts.
  EXPECT_TRUE(shell.ShellWait(probes.Install(Probes::Name("quick"), "exit"), 10, 0));
  EXPECT_FALSE(shell.ShellWait(probes.Install(Probes::Name("slow"), "stay"), 1, 0));
  EXPECT_FALSE(shell.ShellWait(sandbox.PathOf(Probes::Name("missing")), 1, 0));
  // ShellWait leaves no process held afterwards.
  EXPECT_EQ(shell.ProcessId(), 0u);
}

TEST(MyShellTest, AsyncShellHoldsTheProcessUntilItEndsOrIsStopped) {
  testing::Sandbox sandbox;
  Probes probes(sandbox);
  MyShell shell;
  EXPECT_TRUE(shell.AsyncEnd());  // nothing held
  shell.AsyncStop();              // nothing happens

  EXPECT_FALSE(shell.AsyncShell(sandbox.PathOf(Probes::Name("missing")), 0));
  EXPECT_FALSE(shell.AsyncShell(sandbox.Path(), 0));  // a folder is no program
  EXPECT_TRUE(shell.AsyncEnd());

  const std::string stay = probes.Install(Probes::Name("stay"), "stay");
  ASSERT_TRUE(shell.AsyncShell(stay, 0));
  ASSERT_TRUE(probes.WaitForStarts(Probes::Name("stay"), 1));
  // The held process is the probe itself, as its own log of its start shows.
  const auto pid = shell.ProcessId();
  EXPECT_EQ(pid, probes.Read(Probes::Name("stay")).pids[0]);
  EXPECT_FALSE(shell.AsyncEnd());
  // Stopping releases the hold at once, but the process may take a moment to go, hence the wait
  // that follows.
  shell.AsyncStop();
  EXPECT_EQ(shell.ProcessId(), 0u);
  EXPECT_TRUE(
      testing::WaitUntil([&] { return !testing::ProcessRunning(pid, Probes::Name("stay")); }));

  ASSERT_TRUE(shell.AsyncShell(probes.Install(Probes::Name("exit"), "exit"), 0));
  // AsyncEnd turns true once the program exits by itself, and the held id is cleared then.
  EXPECT_TRUE(testing::WaitUntil([&] { return shell.AsyncEnd(); }));
  EXPECT_EQ(shell.ProcessId(), 0u);
}

// A program in a folder whose name holds a blank runs as that whole path.
TEST(MyShellTest, PathWithBlanksRunsAsOneProgram) {
  testing::Sandbox sandbox;
  Probes probes(sandbox);
  const std::string relative = "Game Client\\" + Probes::Name("blank");
  MyShell shell;
  ASSERT_TRUE(shell.AsyncShell(probes.Install(relative, "exit"), 0));
  ASSERT_TRUE(probes.WaitForStarts(relative, 1));
  // SameFolder ignores letter case and trailing backslashes in the two paths.
  EXPECT_TRUE(testing::SameFolder(probes.Read(relative).folders[0], sandbox.PathOf("Game Client")));
}

}  // namespace
}  // namespace ferrow
