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
  EXPECT_THAT(ops.calls, ElementsAre("SockInit 127.0.0.1", "StartEngine 6881", "SetPerformance"));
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
  EXPECT_THAT(ops.calls, ElementsAre("SockInit ", "DropSock", "DropHttpFetcher", "StopEngine"));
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

// The wall clock set back (the end of daylight saving time, an operator) or forward by hours
// in the middle of a sync: reports go on every 3 s from the new time, and the watchdog counts
// its 180 s anew from it, neither silent for as long as the clock went back nor judging the
// tasks at once. A move within the step tolerance (a faked clock in the fault tests) is time
// that passed: the watchdog's pass is due at once.
TEST_F(FerrowWindow, ReportsAndWatchdogKeepTheirIntervalsAcrossClockSteps) {
  struct Case {
    const char* what;
    int step;
    bool watchdog_at_once;
  };
  const Case cases[] = {
      {"set back an hour", -3600, false},
      {"set back two minutes", -120, false},
      {"forward three hours", 3 * 3600, false},
      {"forward just past the tolerance", kWatchdogInterval + kClockStepSeconds + 1, false},
      {"forward one watchdog pass", 185, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetGlobals();
    clock.Set({2026, 12, 13, 10, 0, 0});
    RecordingOperations calls;
    Ferrow window{calls};
    ActiveTaskNu = 1;
    window.Timer1_Timer();
    for (int i = 0; i < 100; ++i) {  // 100 s into the watchdog's 180, a report at 99
      clock.Advance(1);
      window.Timer1_Timer();
    }
    ASSERT_EQ(calls.Count("CheckErrorTask"), 0);
    calls.calls.clear();
    const auto run = [&](int seconds) {
      for (int i = 0; i < seconds; ++i) {
        clock.Advance(1);
        window.Timer1_Timer();
      }
    };
    clock.Advance(c.step - 1);
    run(1);  // the first pass that reads the moved clock
    EXPECT_EQ(calls.Count("ReportToServer"), 1);
    EXPECT_EQ(calls.Count("CheckErrorTask"), c.watchdog_at_once ? 1 : 0);
    run(179);
    EXPECT_EQ(calls.Count("ReportToServer"), 60);
    EXPECT_EQ(calls.Count("CheckErrorTask"), c.watchdog_at_once ? 1 : 0);
    run(1);
    EXPECT_EQ(calls.Count("ReportToServer"), 61);
    EXPECT_EQ(calls.Count("CheckErrorTask"), c.watchdog_at_once ? 2 : 1);
  }
}

// The rule's edges, for an interval of 180 s started at 1000.
TEST(IntervalSince, RunsPassesOrSeesTheClockSet) {
  const std::int64_t end = 1000 + kWatchdogInterval;
  const std::pair<std::int64_t, IntervalState> cases[] = {
      {999, IntervalState::kStepped},
      {1000, IntervalState::kRunning},
      {end - 1, IntervalState::kRunning},
      {end, IntervalState::kPassed},
      {end + kClockStepSeconds, IntervalState::kPassed},
      {end + kClockStepSeconds + 1, IntervalState::kStepped},
  };
  for (const auto& [now, state] : cases) {
    EXPECT_EQ(IntervalSince(1000, now, kWatchdogInterval), state) << now;
  }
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
