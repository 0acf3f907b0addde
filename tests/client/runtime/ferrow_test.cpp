// The client window's schedule, driven by a manual clock and direct handler calls.
#include "client/runtime/ferrow.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client/runtime/globals.h"
#include "client/runtime/now_seconds.h"
#include "client/tasks/task_list_me.h"
#include "common/ini_mod.h"
#include "platform/fs.h"
#include "tests/support/manual_clock.h"
#include "tests/support/sandbox.h"

namespace ferrow::client {
namespace {

using ::testing::ElementsAre;

// Records every call the window makes of the other parts of the client.
class RecordingOperations final : public ClientOperations {
 public:
  std::vector<std::string> calls;
  bool sock_ok = true;

  bool SockInit(const std::string& host) override {
    calls.push_back("SockInit " + host);
    return sock_ok;
  }
  void SockSend(const std::string& text) override { calls.push_back("SockSend " + text); }
  void DropSock() override { calls.push_back("DropSock"); }
  void DropHttpFetcher() override { calls.push_back("DropHttpFetcher"); }
  void StartEngine(std::int16_t port) override {
    calls.push_back("StartEngine " + std::to_string(port));
  }
  void SetPerformance() override { calls.push_back("SetPerformance"); }
  void StopEngine() override { calls.push_back("StopEngine"); }
  void ReleaseDown(std::int32_t& handle) override {
    calls.push_back("ReleaseDown " + std::to_string(handle));
    handle = 0;
  }
  void CheckOver() override { calls.push_back("CheckOver"); }
  void CheckStart() override { calls.push_back("CheckStart"); }
  void ReportToServer() override { calls.push_back("ReportToServer"); }
  void CheckErrorTask() override { calls.push_back("CheckErrorTask"); }

  int Count(const std::string& call) const {
    return static_cast<int>(std::count(calls.begin(), calls.end(), call));
  }
};

class FerrowWindow : public ::testing::Test {
 protected:
  FerrowWindow() { ResetGlobals(); }
  ~FerrowWindow() override { ResetGlobals(); }

  // One pass a second for `seconds` seconds.
  void RunSeconds(int seconds) {
    for (int i = 0; i < seconds; ++i) {
      clock.Advance(1);
      form.Timer1_Timer();
    }
  }

  testing::Sandbox box;
  testing::ManualClock clock;
  RecordingOperations ops;
  Ferrow form{ops};
};

TEST_F(FerrowWindow, StartUpReadsConfigAndStartsTheEngine) {
  box.WriteFile("CONFIG.INI", "[SYSTEM]\r\nP2PPort=6881\r\nSERVERIP=127.0.0.1\r\n");
  ASSERT_TRUE(form.Form_Load());
  EXPECT_THAT(ops.calls,
              ElementsAre("SockInit 127.0.0.1", "StartEngine 6881", "SetPerformance"));
  EXPECT_EQ(ServerIP, "127.0.0.1");
  EXPECT_TRUE(platform::IsDirectory(box.PathOf("SyncTemp")));
}

TEST_F(FerrowWindow, MissingConfigStillBindsWithAnEmptyHost) {
  ASSERT_TRUE(form.Form_Load());
  EXPECT_THAT(ops.calls, ElementsAre("SockInit ", "StartEngine 0", "SetPerformance"));
}

TEST_F(FerrowWindow, FailedEndpointRunsTheWholeShutdownSilently) {
  ops.sock_ok = false;
  EXPECT_FALSE(form.Form_Load());
  EXPECT_THAT(ops.calls,
              ElementsAre("SockInit ", "DropSock", "DropHttpFetcher", "StopEngine"));
  EXPECT_TRUE(form.Unloaded());
  EXPECT_FALSE(platform::PathExists(box.PathOf("Error.Log")));
}

TEST_F(FerrowWindow, PortBeyondSixteenBitsEndsTheProgramWithARecord) {
  box.WriteFile("CONFIG.INI", "[SYSTEM]\r\nP2PPort=40000\r\n");
  EXPECT_FALSE(form.Form_Load());
  EXPECT_EQ(ops.Count("StartEngine 40000"), 0);
  EXPECT_EQ(ops.Count("StopEngine"), 1);
  EXPECT_NE(box.ReadFile("Error.Log").find("Path:StartUp"), std::string::npos);
}

TEST_F(FerrowWindow, EachPassChecksCompletionThenStartAndReportsEveryThreeSeconds) {
  form.Timer1_Timer();  // first pass: both reference times take the present time
  EXPECT_THAT(ops.calls, ElementsAre("CheckOver", "CheckStart"));
  EXPECT_TRUE(form.Timer1Enabled());
  RunSeconds(2);
  EXPECT_EQ(ops.Count("ReportToServer"), 0);
  RunSeconds(1);
  EXPECT_EQ(ops.Count("ReportToServer"), 1);
  EXPECT_EQ(ops.calls.back(), "ReportToServer");
  RunSeconds(6);
  EXPECT_EQ(ops.Count("ReportToServer"), 3);
  EXPECT_EQ(ops.Count("CheckOver"), 10);
}

TEST_F(FerrowWindow, WatchdogRunsEvery180SecondsOnlyWithActiveTasks) {
  form.Timer1_Timer();
  RunSeconds(300);  // no active task: the watchdog time follows the clock
  EXPECT_EQ(ops.Count("CheckErrorTask"), 0);
  ActiveTaskNu = 1;
  RunSeconds(179);
  EXPECT_EQ(ops.Count("CheckErrorTask"), 0);
  RunSeconds(1);
  EXPECT_EQ(ops.Count("CheckErrorTask"), 1);
  RunSeconds(180);
  EXPECT_EQ(ops.Count("CheckErrorTask"), 2);
}

TEST_F(FerrowWindow, ClockSetBackPausesReportsUntilItPassesTheStoredTime) {
  form.Timer1_Timer();
  RunSeconds(3);
  ASSERT_EQ(ops.Count("ReportToServer"), 1);
  const std::int32_t stored = ReportTime;
  clock.Advance(-60);
  RunSeconds(60);
  EXPECT_EQ(ops.Count("ReportToServer"), 1);
  EXPECT_EQ(ReportTime, stored);
  RunSeconds(3);
  EXPECT_EQ(ops.Count("ReportToServer"), 2);
}

TEST_F(FerrowWindow, VerifyNoticeEverySecondWhileATaskIsChecked) {
  form.Timer2_Timer();
  EXPECT_TRUE(ops.calls.empty());
  ScanTaskId = 57;
  form.Timer2_Timer();
  EXPECT_THAT(ops.calls, ElementsAre("SockSend taskscanfile|57", "ReportToServer"));
}

TEST_F(FerrowWindow, ShutdownReleasesTheActiveDownloadersInOrder) {
  TaskList().Additem(1, 1, 101, "", "", "", "", "E:\\a", "E", false);
  TaskList().Additem(2, 2, 0, "", "", "", "", "E:\\b", "E", false);
  TaskList().Additem(3, 0, 303, "", "", "", "", "E:\\c", "E", false);
  ActiveTaskNu = 2;
  form.Form_Unload();
  EXPECT_THAT(ops.calls,
              ElementsAre("ReleaseDown 101", "DropSock", "DropHttpFetcher", "StopEngine"));
  EXPECT_TRUE(WatchdogBusy);
  EXPECT_TRUE(CommandBusy);
  EXPECT_FALSE(form.Timer1Enabled());
  EXPECT_FALSE(form.Timer2Enabled());
  EXPECT_EQ(TaskList().ListCount(), 0);  // the lists went with the shutdown
  ops.calls.clear();
  form.Timer1_Timer();
  form.Timer2_Timer();
  EXPECT_TRUE(ops.calls.empty());
}

TEST_F(FerrowWindow, NowSecondsCountsFromEightOClockOn1970) {
  clock.Set({1970, 1, 1, 8, 0, 10});
  EXPECT_EQ(NowSeconds(), 10);
  clock.Set({2026, 12, 13, 10, 0, 0});
  EXPECT_EQ(NowSeconds(), 1797127200);
}

}  // namespace
}  // namespace ferrow::client
