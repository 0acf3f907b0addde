#include "service_host/service_shell.h"

#include <gtest/gtest.h>

#include "common/app_helpers.h"
#include "common/ini_mod.h"
#include "platform/clock.h"
#include "tests/service_host/probe.h"
#include "tests/support/sandbox.h"

namespace ferrow {
namespace {

using testing::Probes;

// Timer1 drives the watchdog: a program that ends is started again on the next tick, and
// after the stop request no tick restarts anything. The interval is shortened here; the
// shipped one is 15000 ms.
TEST(ServiceShellTest, Timer1RestartsEndedProgramsUntilTheStopRequest) {
  EXPECT_EQ(kTimer1IntervalMs, 15000u);
  testing::Sandbox sandbox;
  Probes probes(sandbox);
  const std::string quitter = Probes::Name("tick");
  probes.Install(quitter, "exit");
  WriteIni(AppPath() + "\\LMMService.ini", "p", "PATH", quitter);
  WriteIni(AppPath() + "\\LMMService.ini", "p", "BOOL", "1");

  ServiceShell shell(ServiceShell::Options{200, [](std::uint32_t) {}});
  EXPECT_TRUE(shell.Timer1().Enabled());
  EXPECT_EQ(shell.Timer1().Interval(), 200u);
  // Ticks before the start request find nothing to do.
  WaitWithEvents(450);
  EXPECT_TRUE(probes.Read(quitter).pids.empty());

  shell.OnStartRequest();
  ASSERT_TRUE(probes.WaitForStarts(quitter, 1));
  // Every tick that finds it ended starts it again.
  const std::uint32_t start = platform::TickCount();
  while (probes.Read(quitter).pids.size() < 3 && platform::TickCount() - start < 10000) {
    WaitWithEvents(20);
  }
  EXPECT_GE(probes.Read(quitter).pids.size(), 3u);
  EXPECT_TRUE(shell.Timer1().Enabled());

  shell.OnStopRequest();
  EXPECT_FALSE(shell.Timer1().Enabled());
  const auto starts = probes.Read(quitter).pids.size();
  WaitWithEvents(700);
  EXPECT_EQ(probes.Read(quitter).pids.size(), starts);
}

}  // namespace
}  // namespace ferrow
