// The watchdog against a scripted engine (failed and stalled states cannot be had from a
// real engine on demand), with the main service as a real UDP peer on loopback.
#include "client/tasks/error_watchdog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "client/link/command_channel.h"
#include "client/p2p/lumora_engine.h"
#include "client/runtime/client_operations.h"
#include "client/runtime/ferrow.h"
#include "client/runtime/globals.h"
#include "client/tasks/task_list_me.h"
#include "common/ini_mod.h"
#include "tests/client/link/udp_peer.h"
#include "tests/support/manual_clock.h"
#include "tests/support/sandbox.h"

namespace ferrow::client {
namespace {

// Per downloader handle: what the scripted engine reports.
struct Downloader {
  std::int32_t state = 3;
  std::int32_t speed = 0;  // bytes per second
  std::string error;
  bool released = false;
};
std::map<std::int32_t, Downloader> downloaders;

LumoraEngine ScriptedEngine() {
  LumoraEngine e;
  e.GetDownloaderInfo = [](int32_t h, void* record) {
    std::memcpy(record, &downloaders[h].state, sizeof(std::int32_t));
    return 1;
  };
  e.Downloader_GetState = [](int32_t h) { return downloaders[h].state; };
  e.Downloader_GetDownloadSpeed = [](int32_t h) { return downloaders[h].speed; };
  e.Downloader_GetProgress = [](int32_t) { return 42.5f; };
  e.Downloader_GetTotalWanted = [](int32_t) { return std::int64_t{100} << 20; };
  e.Downloader_GetTotalWantedDone = [](int32_t) { return std::int64_t{42} << 20; };
  e.Downloader_GetPeerNums = [](int32_t, int32_t* a, int32_t* b, int32_t* c, int32_t* d, int32_t* f,
                                int32_t* g) {
    *a = *b = *c = *d = *f = *g = 0;
    return 1;
  };
  e.Downloader_GetLastError = [](int32_t h, char* buffer, int32_t* length) {
    const std::string& text = downloaders[h].error;
    std::snprintf(buffer, static_cast<std::size_t>(*length), "%s", text.c_str());
    *length = static_cast<int32_t>(text.size());
    return 1;
  };
  e.Downloader_Release = [](int32_t h, int32_t) {
    downloaders[h].released = true;
    return 1;
  };
  e.Downloader_GetFileCount = [](int32_t) { return 2; };
  e.Downloader_GetFileProgress = [](int32_t, int32_t i) { return i == 0 ? 1.0f : 0.455f; };
  e.Downloader_GetFilePathName = [](int32_t, int32_t i, uint16_t* buffer, int32_t* length,
                                    int32_t) {
    const std::u16string path = i == 0 ? u"Game\\done.dat" : u"Game\\data\\a.dat";
    std::memcpy(buffer, path.c_str(), (path.size() + 1) * 2);
    *length = static_cast<int32_t>(path.size() + 1);
    return 1;
  };
  return e;
}

class Watchdog : public ::testing::Test {
 protected:
  Watchdog() {
    ResetGlobals();
    downloaders.clear();
    SetEngineForTesting(&engine_);
    SetChannelPortsForTesting(0, peer.Port());
    EXPECT_TRUE(SockInit("127.0.0.1"));
  }
  ~Watchdog() override {
    DropSock();
    SetEngineForTesting(nullptr);
    ResetGlobals();
  }

  // A running task at the end of the running tasks.
  void Running(std::int32_t id, std::int32_t handle, Downloader downloader) {
    downloaders[handle] = downloader;
    TaskList().Additem(id, 1, handle, "n", "l", "d", "s", "E:\\Games\\" + std::to_string(id), "E",
                       false);
    ++ActiveTaskNu;
  }

  std::string ErrorLog() const { return box.ReadFile("Error.Log"); }

  testing::Sandbox box;
  LumoraEngine engine_ = ScriptedEngine();
  testing::UdpPeer peer;
};

TEST_F(Watchdog, FailedTaskStopsAtOnceAndTheNextOneIsExaminedInTheSamePass) {
  Running(5, 105, {8, 0, "disk full"});
  Running(6, 106, {8, 0, "no space"});
  Running(7, 107, {8, 4096, "still moving"});  // moves data: not stopped
  CheckErrorTask();
  EXPECT_EQ(peer.Receive(), "taskremove|E|5");
  EXPECT_EQ(peer.Receive(), "taskremove|E|6");
  EXPECT_EQ(ActiveTaskNu, 1);
  EXPECT_EQ(TaskList().List(1, kTaskId).AsInt32(), 7);
  EXPECT_TRUE(downloaders[105].released && downloaders[106].released);
  EXPECT_FALSE(downloaders[107].released);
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
  CheckErrorTask();
  EXPECT_EQ(peer.Receive(), "taskremove|E|7");
  EXPECT_EQ(ActiveTaskNu, 0);
  EXPECT_EQ(TaskList().ListCount(), 0);
  EXPECT_EQ(WatchList().ListCount(), 0);
  EXPECT_TRUE(downloaders[107].released);
  EXPECT_NE(ErrorLog().find("Task Download Have NoSpeed! GameID:7"), std::string::npos);
  EXPECT_EQ(ReadIni(box.PathOf("7 DownPro.txt"), "FileList", "1"), "data\\a.dat   45.5%");
  EXPECT_EQ(ReadIni(box.PathOf("7 DownPro.txt"), "FileList", "0"), "");
}

TEST_F(Watchdog, MovingAgainClearsTheMarkAndVerifyingIsNeverStopped) {
  Running(7, 107, {3, 0, ""});
  Running(8, 108, {1, 0, ""});
  CheckErrorTask();
  downloaders[107].speed = 5 * 1024;
  CheckErrorTask();
  EXPECT_EQ(WatchList().FindID(7), 0);
  CheckErrorTask();
  CheckErrorTask();
  EXPECT_EQ(ActiveTaskNu, 2);
  EXPECT_EQ(peer.Receive(200), std::nullopt);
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
