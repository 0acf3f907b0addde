#include "service_host/program_launcher.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "common/app_helpers.h"
#include "common/ini_mod.h"
#include "common/text_helpers.h"
#include "platform/config.h"
#include "platform/fs.h"
#include "platform/instance_lock.h"
#include "platform/process.h"
#include "platform/user_settings.h"
#include "tests/service_host/probe.h"
#include "tests/service_host/test_env.h"
#include "tests/support/sandbox.h"

namespace ferrow {
namespace {

using testing::Probes;
using testing::ProcessRunning;
using testing::WaitUntil;

class ProgramLauncherTest : public ::testing::Test {
 protected:
  ProgramLauncherTest() {
    // Linux keeps the per-user settings below $XDG_CONFIG_HOME: the sandbox's own.
    testing::SetEnvironment("XDG_CONFIG_HOME", sandbox.NativeOf("config"));
    platform::DeleteUserSetting(kMainClientSettingsApp, kMainClientSettingsSection,
                                kMainClientSettingsKey);
  }
  ~ProgramLauncherTest() override {
    platform::DeleteUserSetting(kMainClientSettingsApp, kMainClientSettingsSection,
                                kMainClientSettingsKey);
    testing::SetEnvironment("XDG_CONFIG_HOME", "");
  }

  // The stop sequence's waits are recorded and take no time of their own: each runs
  // `on_wait` instead, which may let the program it waits for go on.
  ProgramLauncher MakeLauncher(std::uint32_t close_budget_ms = kCloseRequestBudgetMs) {
    return ProgramLauncher(ProgramLauncher::Hooks{[this] { ++ends; },
                                                  [this](std::uint32_t ms) {
                                                    waits.push_back(ms);
                                                    if (on_wait) on_wait();
                                                  },
                                                  close_budget_ms});
  }

  void Entry(const std::string& section, const std::string& path, const std::string& active) {
    const std::string file = AppPath() + "\\LMMService.ini";
    WriteIni(file, section, "PATH", path);
    if (!active.empty()) WriteIni(file, section, "BOOL", active);
  }

  std::string ErrorLogEntries() { return sandbox.ReadFile("Error.log"); }

  testing::Sandbox sandbox;
  Probes probes{sandbox};
  int ends = 0;
  std::vector<std::uint32_t> waits;
  std::function<void()> on_wait;
};

// Which entries start: only BOOL (rounded) equal to 1 with an existing file; SYSTEM is no
// entry in any letter case; relative paths start from the application directory, which is
// also their working folder; an absolute path runs in its own folder.
TEST_F(ProgramLauncherTest, StartsActiveEntriesWithExistingFilesInTheirFolders) {
  struct Case {
    std::string section, file, active;
    bool started;
  };
  const std::vector<Case> cases = {
      {"System", Probes::Name("sys"), "1", false}, {"a", Probes::Name("a"), "1", true},
      {"b", Probes::Name("b"), "0", false},        {"c", Probes::Name("c"), "", false},
      {"d", Probes::Name("missing"), "1", false},  {"f", Probes::Name("f"), "0.6", true},
      {"g", Probes::Name("g"), "2", false},        {"h", Probes::Name("h"), "1.5", false},
  };
  for (const auto& c : cases) {
    if (c.file != Probes::Name("missing")) probes.Install(c.file, "stay");
    Entry(c.section, c.file, c.active);
  }
  // An absolute path (Linux: through a drive letter mapped to the sandbox).
  const std::string sub = "sub\\" + Probes::Name("e");
  probes.Install(sub, "stay");
  std::string absolute = sandbox.PathOf(sub);
  if (!platform::kWindows) {
    platform::SetDriveDirectory('T', sandbox.NativePath());
    absolute = "T:\\" + sub;
  }
  Entry("e", absolute, "1");

  auto launcher = MakeLauncher();
  launcher.StartMe();
  EXPECT_EQ(ends, 0);

  std::vector<std::string> listed;
  for (const auto& entry : launcher.ProgramList()) listed.push_back(entry.first);
  EXPECT_EQ(listed, (std::vector<std::string>{sandbox.PathOf(Probes::Name("a")),
                                              sandbox.PathOf(Probes::Name("f")), absolute}));
  for (const auto& c : cases) {
    if (!c.started) {
      continue;
    }
    ASSERT_TRUE(probes.WaitForStarts(c.file, 1)) << c.section;
    const auto log = probes.Read(c.file);
    EXPECT_EQ(log.pids.size(), 1u);
    EXPECT_TRUE(testing::SameFolder(log.folders[0], sandbox.Path())) << log.folders[0];
  }
  ASSERT_TRUE(probes.WaitForStarts(sub, 1));
  EXPECT_TRUE(testing::SameFolder(probes.Read(sub).folders[0], sandbox.PathOf("sub")));
  platform::ResetDriveTable();
  // Nothing else started: a start returns once the program runs, and these stay.
  for (const auto& c : cases) {
    if (!c.started) {
      EXPECT_FALSE(testing::AnyProcessNamed(c.file)) << c.section;
    }
  }
}

TEST_F(ProgramLauncherTest, WithoutProgramListNothingStarts) {
  auto launcher = MakeLauncher();
  launcher.StartMe();
  EXPECT_TRUE(launcher.ProgramList().empty());
  EXPECT_EQ(ends, 0);
}

// The watchdog pass starts again what has ended, leaves running programs alone, and never
// restarts a program whose file has gone or once the stop sequence has begun.
TEST_F(ProgramLauncherTest, WatchdogRestartsEndedProgramsOnly) {
  const std::string quitter = Probes::Name("quit");
  const std::string stayer = Probes::Name("stay");
  probes.Install(quitter, "exit");
  probes.Install(stayer, "stay");
  Entry("q", quitter, "1");
  Entry("s", stayer, "1");
  auto launcher = MakeLauncher();
  launcher.StartMe();
  ASSERT_TRUE(probes.WaitForStarts(quitter, 1));
  ASSERT_TRUE(probes.WaitForStarts(stayer, 1));
  ASSERT_TRUE(WaitUntil([&] { return !ProcessRunning(probes.Read(quitter).pids[0], quitter); }));

  launcher.CheckPrograms();
  EXPECT_TRUE(probes.WaitForStarts(quitter, 2));
  EXPECT_EQ(probes.Read(stayer).pids.size(), 1u);

  // The file has gone: not started again. (The restarted copy has ended first, so that the
  // pass finds an ended program and not a running one.) Then it is back, as a program that
  // stays, but the stop sequence has begun. A start returns once the program runs, so a
  // copy started by either pass would run now.
  ASSERT_TRUE(WaitUntil([&] { return !ProcessRunning(probes.Read(quitter).pids[1], quitter); }));
  ASSERT_TRUE(std::filesystem::remove(sandbox.NativeOf(quitter)));
  launcher.CheckPrograms();
  probes.Install(quitter, "stay");
  EXPECT_FALSE(testing::AnyProcessNamed(quitter));
  launcher.Quitme();
  EXPECT_EQ(ends, 1);
  launcher.CheckPrograms();
  EXPECT_FALSE(testing::AnyProcessNamed(quitter));
  EXPECT_EQ(probes.Read(quitter).pids.size(), 2u);
  EXPECT_FALSE(ProcessRunning(probes.Read(stayer).pids[0], stayer));
}

// A PATH listed twice starts twice, then the second entry cannot join the list: the error
// entry is written, the host ends, both copies run on and later entries are not started.
TEST_F(ProgramLauncherTest, DuplicatePathEndsTheHostAndLeavesBothCopiesRunning) {
  const std::string dup = Probes::Name("dup");
  const std::string later = Probes::Name("later");
  probes.Install(dup, "stay");
  probes.Install(later, "stay");
  Entry("one", dup, "1");
  Entry("two", dup, "1");
  Entry("three", later, "1");
  auto launcher = MakeLauncher();
  launcher.StartMe();
  EXPECT_EQ(ends, 1);
  ASSERT_TRUE(probes.WaitForStarts(dup, 2));
  const auto log = probes.Read(dup);
  EXPECT_TRUE(ProcessRunning(log.pids[0], dup));
  EXPECT_TRUE(ProcessRunning(log.pids[1], dup));
  EXPECT_EQ(launcher.ProgramList().size(), 1u);
  EXPECT_FALSE(testing::AnyProcessNamed(later));  // it would run now, had it been started

  std::vector<std::string> keys, values;
  ASSERT_TRUE(ReadIniSection(AppPath() + "\\Error.log", "LIST", keys, values)) << ErrorLogEntries();
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0],
            "LMMService-StartMe Error! Error Code:"
            "This key is already associated with an element of this collection");
}

TEST_F(ProgramLauncherTest, SecondInstanceEndsItselfAtOnce) {
  probes.Install(Probes::Name("a"), "stay");
  Entry("a", Probes::Name("a"), "1");
  {
    auto holder =
        platform::InstanceLock::TryAcquire(kInstanceLockName, AppPath() + kInstanceLockFile);
    ASSERT_NE(holder, nullptr);
    auto second = MakeLauncher();
    second.StartMe();
    EXPECT_EQ(ends, 1);
    EXPECT_TRUE(second.ProgramList().empty());
  }
  // The first instance has gone: the next one starts its programs.
  auto next = MakeLauncher();
  next.StartMe();
  EXPECT_EQ(ends, 1);
  EXPECT_TRUE(probes.WaitForStarts(Probes::Name("a"), 1));
  EXPECT_EQ(probes.Read(Probes::Name("a")).pids.size(), 1u);
}

// The stop sequence: the main client program is asked to close (when its window is
// known and is its own), gets up to 10 waits of 1 s, then every process whose name
// contains "LMSERVICE.EXE" in any letter case is killed, and every listed program is
// terminated.
TEST_F(ProgramLauncherTest, StopSequence) {
  struct Case {
    const char* name;
    const char* client_mode;
    const char* stored;  // "client", "other", "" or a literal
    bool closed;         // the client handled the close request
    // The grace waits that pass: none (no request, or nothing left to wait for), one (the
    // client ends during the first), or all 10.
    std::size_t waits;
  };
  const std::vector<Case> cases = {
      // The client handles the request, then ends when the first wait lets it.
      {"closes when asked", "held", "client", true, 1},
      {"handles the request but runs on", "linger", "client", true, 10},
      // Linux: SIGTERM is delivered but ignored, so the whole grace passes. Windows: the
      // hung window lets the close request time out, so nothing is left to wait for.
      {"ignores the request", "hang", "client", false, platform::kWindows ? 0u : 10u},
      {"no stored handle", "window", "", false, 0},
      {"stale handle of another program", "window", "other", false, 0},
      {"garbage handle", "window", "99999999999", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::Sandbox sb;
    Probes ps(sb);
    testing::SetEnvironment("XDG_CONFIG_HOME", sb.NativeOf("config"));
    waits.clear();
    ends = 0;
    const std::string client = Probes::Name("LMService");
    const std::string other = Probes::Name("other");
    ps.Install(client, c.client_mode);
    ps.Install(other, "window");
    // Not listed, but its name holds the text in another letter case.
    const std::string stray = ps.Install(Probes::Name("x_lmSERVICE"), "stay");
    auto stray_process = platform::ChildProcess::Start(stray, sb.Path() + "\\", false, 0);
    ASSERT_TRUE(stray_process.has_value());
    const std::string ini = AppPath() + "\\LMMService.ini";
    WriteIni(ini, "main", "PATH", client);
    WriteIni(ini, "main", "BOOL", "1");
    WriteIni(ini, "other", "PATH", other);
    WriteIni(ini, "other", "BOOL", "1");
    // A hung window never answers: a short budget changes nothing but the test's time.
    auto launcher =
        MakeLauncher(std::string(c.client_mode) == "hang" ? 1000 : kCloseRequestBudgetMs);
    launcher.StartMe();
    ASSERT_TRUE(ps.WaitForStarts(client, 1));
    ASSERT_TRUE(ps.WaitForStarts(other, 1));
    ASSERT_TRUE(ps.WaitForStarts(Probes::Name("x_lmSERVICE"), 1));
    const std::string stored =
        std::string(c.stored) == "client"  ? std::to_string(ps.Read(client).handle)
        : std::string(c.stored) == "other" ? std::to_string(ps.Read(other).handle)
                                           : c.stored;
    if (!stored.empty()) {
      ASSERT_TRUE(platform::WriteUserSetting(kMainClientSettingsApp, kMainClientSettingsSection,
                                             kMainClientSettingsKey, stored));
    }

    // A held client ends once its file says go: the first wait lets it and sees it end.
    on_wait = [&] {
      if (std::string(c.client_mode) != "held" || waits.size() != 1) return;
      sb.WriteFile(client + ".go", "");
      EXPECT_TRUE(
          WaitUntil([&] { return !ProcessRunning(ps.Read(client).pids[0], client); }, 60000));
    };
    launcher.Quitme();
    on_wait = nullptr;
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(waits.size(), c.waits);
    for (const auto ms : waits) EXPECT_EQ(ms, 1000u);
    EXPECT_EQ(ps.Read(client).closed, c.closed);
    EXPECT_FALSE(ps.Read(other).closed);
    EXPECT_TRUE(WaitUntil([&] {
      return !ProcessRunning(ps.Read(client).pids[0], client) &&
             !ProcessRunning(ps.Read(other).pids[0], other) &&
             !ProcessRunning(stray_process->ProcessId(), "x_lmSERVICE");
    }));
    platform::DeleteUserSetting(kMainClientSettingsApp, kMainClientSettingsSection,
                                kMainClientSettingsKey);
  }
}

}  // namespace
}  // namespace ferrow
