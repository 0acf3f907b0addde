// The watchdog against a scripted engine (failed and stalled states cannot be had from a
// real engine on demand), with the main service as a real UDP peer on loopback.
#include "client/tasks/error_watchdog.h"

#include <gtest/gtest.h>

#include <vector>

#include "client/link/command_channel.h"
#include "client/runtime/client_operations.h"
#include "client/runtime/ferrow.h"
#include "client/runtime/globals.h"
#include "client/tasks/task_list_me.h"
#include "common/ini_mod.h"
#include "tests/client/link/udp_peer.h"
#include "tests/client/tasks/recorded_waits.h"
#include "tests/client/tasks/scripted_engine.h"
#include "tests/support/manual_clock.h"
#include "tests/support/sandbox.h"

namespace ferrow::client {
namespace {

// What the scripted engine reports for one downloader.
struct Reading {
  std::int32_t state = 3;
  std::int32_t speed = 0;  // bytes per second
  std::string error;
};

class Watchdog : public ::testing::Test {
 protected:
  Watchdog() {
    ResetGlobals();
    SetChannelPortsForTesting(port, peer.Port());
    EXPECT_TRUE(SockInit("127.0.0.1"));
  }
  ~Watchdog() override {
    DropSock();
    SetChannelPortsForTesting(kChannelLocalPort, kChannelServerPort);
    ResetGlobals();
  }

  // A running task at the end of the running tasks.
  void Running(std::int32_t id, std::int32_t handle, const Reading& reading) {
    testing::ScriptedEngine::Downloader downloader;
    downloader.state = reading.state;
    downloader.speed = reading.speed;
    downloader.error = reading.error;
    engine_.Add(handle, downloader);
    TaskList().Additem(id, 1, handle, "n", "l", "d", "s", "E:\\Games\\" + std::to_string(id), "E",
                       false);
    ++ActiveTaskNu;
  }

  std::string ErrorLog() const { return box.ReadFile("Error.Log"); }

  testing::Sandbox box;
  testing::ScriptedEngine engine_;
  testing::UdpPeer peer;
  const int port = testing::FreeUdpPort();  // the client's
  testing::RecordedWaits waits;
};

TEST_F(Watchdog, FailedTaskStopsAtOnceAndTheNextOneIsExaminedInTheSamePass) {
  Running(5, 105, {8, 0, "disk full"});
  Running(6, 106, {8, 0, "no space"});
  Running(7, 107, {8, 4096, "still moving"});  // moves data: not stopped
  CheckErrorTask();
  EXPECT_EQ(peer.Receive(), "taskremove|E|5");
  EXPECT_EQ(peer.Receive(), "taskremove|E|6");
  EXPECT_TRUE(waits.waits.empty());  // no pause after a failed task
  EXPECT_EQ(ActiveTaskNu, 1);
  EXPECT_EQ(TaskList().List(1, kTaskId).AsInt32(), 7);
  EXPECT_TRUE(engine_.downloaders[105].released && engine_.downloaders[106].released);
  EXPECT_FALSE(engine_.downloaders[107].released);
  // Both records fall in the same second: the later one stands.
  EXPECT_NE(
      ErrorLog().find("Task Download Error! Error Code:no space  GameID:6 Path:CheckErrorTask"),
      std::string::npos);
  EXPECT_FALSE(WatchdogBusy);
}

TEST_F(Watchdog, StalledTaskIsNotedOnceThenStoppedWithItsProgressDump) {
  Running(7, 107, {3, 1023, ""});  // below 1 KB/s counts as no speed
  CheckErrorTask();
  EXPECT_EQ(WatchList().FindID(7), 1);
  EXPECT_EQ(ActiveTaskNu, 1);
  EXPECT_TRUE(waits.waits.empty());
  CheckErrorTask();
  EXPECT_EQ(peer.Receive(), "taskremove|E|7");
  // Half a second after the stop, before the running tasks are examined again.
  EXPECT_EQ(waits.waits, std::vector<std::uint32_t>{500});
  EXPECT_EQ(ActiveTaskNu, 0);
  EXPECT_EQ(TaskList().ListCount(), 0);
  EXPECT_EQ(WatchList().ListCount(), 0);
  EXPECT_TRUE(engine_.downloaders[107].released);
  EXPECT_NE(ErrorLog().find("Task Download Have NoSpeed! GameID:7"), std::string::npos);
  EXPECT_EQ(ReadIni(box.PathOf("7 DownPro.txt"), "FileList", "1"), "data\\a.dat   45.5%");
  EXPECT_EQ(ReadIni(box.PathOf("7 DownPro.txt"), "FileList", "0"), "");
}

TEST_F(Watchdog, MovingAgainClearsTheMarkAndVerifyingIsNeverStopped) {
  Running(7, 107, {3, 0, ""});
  Running(8, 108, {1, 0, ""});
  CheckErrorTask();
  engine_.downloaders[107].speed = 5 * 1024;
  CheckErrorTask();
  EXPECT_EQ(WatchList().FindID(7), 0);
  CheckErrorTask();
  CheckErrorTask();
  EXPECT_EQ(ActiveTaskNu, 2);
  // The answer comes after every text the passes sent: none.
  EXPECT_EQ(peer.Ask("gettasknu", port, 60000), "gettasknu|2");
}

TEST_F(Watchdog, MainLoopStopsAStalledTaskAtTheSecondPassAfter360Seconds) {
  testing::ManualClock clock;
  Ferrow form(PipelineOperations());
  Running(9, 109, {3, 0, ""});
  form.Timer1_Timer();
  for (int second = 1; second <= 359; ++second) {
    clock.Advance(1);
    form.Timer1_Timer();
  }
  EXPECT_EQ(ActiveTaskNu, 1);
  EXPECT_EQ(WatchList().FindID(9), 1);  // noted at 180 s
  clock.Advance(1);
  form.Timer1_Timer();
  EXPECT_EQ(ActiveTaskNu, 0);
  std::optional<std::string> text;
  while ((text = peer.Receive(500)) && text->rfind("taskstate|", 0) == 0) {
  }
  EXPECT_EQ(text, "taskremove|E|9");
}

}  // namespace
}  // namespace ferrow::client
