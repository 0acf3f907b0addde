// The Tolvane program itself on Linux: run in the foreground as systemd runs it, stopped
// by SIGTERM, installed into a unit folder of the test's own with a recording stand-in for
// systemctl.
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "common/app_helpers.h"
#include "common/ini_mod.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/user_settings.h"
#include "service_host/program_launcher.h"
#include "tests/service_host/probe.h"
#include "tests/service_host/test_env.h"
#include "tests/support/sandbox.h"

namespace ferrow {
namespace {

namespace fs = std::filesystem;
using platform::ChildProcess;
using testing::Probes;

class TolvaneTest : public ::testing::Test {
 protected:
  TolvaneTest() {
    const std::string exe = platform::NativePath(platform::ExecutablePath());
    fs::copy_file(fs::path(exe).parent_path() / "Tolvane", sandbox.NativeOf("Tolvane"));
    testing::SetEnvironment("XDG_CONFIG_HOME", sandbox.NativeOf("config"));
    testing::SetEnvironment("FERROW_SYSTEMD_UNIT_DIR", sandbox.NativeOf("units"));
    const std::string systemctl = sandbox.NativeOf("systemctl");
    sandbox.WriteFile("systemctl", "#!/bin/sh\necho \"$*\" >> \"$0.log\"\n");
    chmod(systemctl.c_str(), 0755);
    testing::SetEnvironment("FERROW_SYSTEMCTL", systemctl);
  }
  ~TolvaneTest() override {
    for (const char* name : {"XDG_CONFIG_HOME", "FERROW_SYSTEMD_UNIT_DIR", "FERROW_SYSTEMCTL"}) {
      testing::SetEnvironment(name, "");
    }
  }

  ChildProcess Run(const std::string& arguments = "") {
    auto child = ChildProcess::Start(
        sandbox.PathOf("Tolvane") + (arguments.empty() ? "" : " " + arguments), "", false, 0);
    EXPECT_TRUE(child.has_value());
    return child ? std::move(*child) : ChildProcess();
  }
  static bool Ends(ChildProcess& child, std::uint32_t ms) {
    return child.Wait(ms) == ChildProcess::WaitResult::kEnded;
  }
  void Entry(const std::string& section, const std::string& path) {
    WriteIni(sandbox.PathOf("LMMService.ini"), section, "PATH", path);
    WriteIni(sandbox.PathOf("LMMService.ini"), section, "BOOL", "1");
  }

  testing::Sandbox sandbox;
  Probes probes{sandbox};
};

TEST_F(TolvaneTest, StartsTheListAndStopsItAtSigterm) {
  const std::string client = Probes::Name("LMService");
  const std::string other = Probes::Name("other");
  probes.Install(client, "window");
  probes.Install(other, "stay");
  WriteIni(sandbox.PathOf("LMMService.ini"), "SYSTEM", "ServerIP", "127.0.0.1");
  Entry("client", client);
  Entry("other", other);

  auto host = Run();
  ASSERT_TRUE(probes.WaitForStarts(client, 1));
  ASSERT_TRUE(probes.WaitForStarts(other, 1));
  EXPECT_FALSE(Ends(host, 200));
  // The main client program published its "window": its process id on Linux.
  ASSERT_TRUE(platform::WriteUserSetting(kMainClientSettingsApp, kMainClientSettingsSection,
                                         kMainClientSettingsKey,
                                         std::to_string(probes.Read(client).handle)));
  ASSERT_EQ(kill(static_cast<pid_t>(host.ProcessId()), SIGTERM), 0);
  ASSERT_TRUE(Ends(host, 15000));
  EXPECT_TRUE(probes.Read(client).closed);
  EXPECT_FALSE(testing::ProcessRunning(probes.Read(client).pids[0], client));
  EXPECT_FALSE(testing::ProcessRunning(probes.Read(other).pids[0], other));
  EXPECT_EQ(probes.Read(client).pids.size(), 1u);
}

TEST_F(TolvaneTest, SecondInstanceEndsItself) {
  const std::string program = Probes::Name("once");
  probes.Install(program, "stay");
  Entry("p", program);
  auto first = Run();
  ASSERT_TRUE(probes.WaitForStarts(program, 1));
  auto second = Run();
  EXPECT_TRUE(Ends(second, 5000));
  EXPECT_FALSE(Ends(first, 0));
  EXPECT_EQ(probes.Read(program).pids.size(), 1u);
  kill(static_cast<pid_t>(first.ProcessId()), SIGTERM);
  EXPECT_TRUE(Ends(first, 15000));
}

// A host that dies however (here SIGKILL, as a crash or a kill by hand) takes its programs
// with it: none runs on as root without the host that would stop it.
TEST_F(TolvaneTest, KilledHostTakesItsProgramsWithIt) {
  const std::string client = Probes::Name("LMService");
  const std::string other = Probes::Name("other");
  probes.Install(client, "window");
  probes.Install(other, "stay");
  Entry("client", client);
  Entry("other", other);
  auto host = Run();
  ASSERT_TRUE(probes.WaitForStarts(client, 1));
  ASSERT_TRUE(probes.WaitForStarts(other, 1));
  ASSERT_TRUE(host.Terminate(9));
  ASSERT_TRUE(Ends(host, 15000));
  for (const std::string& program : {client, other}) {
    const std::uint32_t pid = probes.Read(program).pids[0];
    EXPECT_TRUE(testing::WaitUntil([&] { return !testing::ProcessRunning(pid, program); }))
        << program;
  }
}

TEST_F(TolvaneTest, DuplicatePathEndsTheHostWithTheErrorEntry) {
  const std::string program = Probes::Name("twice");
  probes.Install(program, "stay");
  Entry("one", program);
  Entry("two", program);
  auto host = Run();
  ASSERT_TRUE(Ends(host, 5000));
  // The programs it started went with it (a copy may go before it could log its start).
  EXPECT_TRUE(testing::WaitUntil([&] { return !testing::AnyProcessNamed(program); }));
  EXPECT_NE(sandbox.ReadFile("Error.log").find("[LIST]"), std::string::npos);
  EXPECT_NE(sandbox.ReadFile("Error.log").find("=LMMService-StartMe Error! Error Code:This key"),
            std::string::npos);
}

TEST_F(TolvaneTest, InstallAndUninstallTheSystemdUnit) {
  const std::string unit = "Lumora-Ferrow-Service.service";
  // The programs' folder as an operator might have left it: anyone may write it.
  sandbox.WriteFile("LMMService.ini", "[SYSTEM]\r\n");
  const auto anyone = fs::perms::group_write | fs::perms::others_write;
  fs::permissions(sandbox.NativePath(), anyone, fs::perm_options::add);
  fs::permissions(sandbox.NativeOf("LMMService.ini"), anyone, fs::perm_options::add);
  auto install = Run("-INSTALL");
  ASSERT_TRUE(Ends(install, 5000));
  // What runs as root is written by root alone from now on.
  EXPECT_EQ(fs::status(sandbox.NativePath()).permissions() & anyone, fs::perms::none);
  EXPECT_EQ(fs::status(sandbox.NativeOf("LMMService.ini")).permissions() & anyone, fs::perms::none);
  EXPECT_EQ(fs::status(sandbox.NativeOf("Tolvane")).permissions() & anyone, fs::perms::none);
  const std::string text = sandbox.ReadFile("units\\" + unit);
  EXPECT_NE(text.find("Description=Lumora Ferrow Service\n"), std::string::npos) << text;
  EXPECT_NE(text.find("ExecStart=\"" + sandbox.NativeOf("Tolvane") + "\"\n"), std::string::npos)
      << text;
  // systemd's SIGTERM to the host alone, SIGKILL to whatever is left once it has ended; a
  // failed host is started again.
  EXPECT_NE(text.find("KillMode=mixed\n"), std::string::npos);
  EXPECT_NE(text.find("Restart=on-failure\nRestartSec=5000ms\n"), std::string::npos);
  for (const char* hardening : {"NoNewPrivileges=yes\n", "ProtectSystem=full\n", "PrivateTmp=yes\n",
                                "ProtectKernelTunables=yes\n"}) {
    EXPECT_NE(text.find(hardening), std::string::npos) << hardening;
  }
  EXPECT_NE(text.find("WantedBy=multi-user.target\n"), std::string::npos);
  EXPECT_EQ(sandbox.ReadFile("units\\" + unit + ".d\\Parameters.conf"),
            "[Service]\nEnvironment=\"TimerInterval=1000\"\n");
  EXPECT_NE(sandbox.ReadFile("systemctl.log").find("enable " + unit + "\n"), std::string::npos);

  // Anything but exactly "-install" runs as the service instead.
  auto service = Run("-install x");
  EXPECT_FALSE(Ends(service, 500));
  kill(static_cast<pid_t>(service.ProcessId()), SIGTERM);
  EXPECT_TRUE(Ends(service, 15000));

  auto uninstall = Run("-uninstall");
  ASSERT_TRUE(Ends(uninstall, 5000));
  EXPECT_FALSE(fs::exists(sandbox.NativeOf("units\\" + unit)));
  EXPECT_FALSE(fs::exists(sandbox.NativeOf("units\\" + unit + ".d")));
  EXPECT_NE(sandbox.ReadFile("systemctl.log").find("disable " + unit + "\n"), std::string::npos);
}

}  // namespace
}  // namespace ferrow
