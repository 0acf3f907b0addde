// The start check with real parts around a scripted engine: the café server's HTTP file
// server (a test server on loopback), its main service (a UDP peer on loopback) and a real
// game folder with its package indexes.
#include "client/tasks/task_start.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/link/async_http.h"
#include "client/link/command_channel.h"
#include "client/link/server_url.h"
#include "client/runtime/globals.h"
#include "client/tasks/task_completion.h"
#include "client/tasks/task_list_me.h"
#include "platform/config.h"
#include "platform/fs.h"
#include "tests/client/link/udp_peer.h"
#include "tests/client/tasks/recorded_waits.h"
#include "tests/client/tasks/scripted_engine.h"
#include "tests/lab/game_fixture.h"
#include "tests/support/http_test_server.h"

namespace ferrow::client {
namespace {

using testing::HttpTestServer;
using testing::ScriptedEngine;

// Three tasks: 1 running (its downloader made before), 2 the next to start, 3 waiting.
constexpr std::int32_t kRunning = 1, kStarting = 2, kWaiting = 3;
constexpr std::int32_t kRunningHandle = 500;

class TaskStart : public ::testing::Test {
 public:
  TaskStart() {
    ResetGlobals();
    DropTaskLists();
    ServerIP = "127.0.0.1";
    All_MaxTaskNu = 3;
    port_ = testing::FreeUdpPort();
    SetChannelPortsForTesting(port_, peer_.Port());
    EXPECT_TRUE(SockInit(ServerIP));
    SetServerHttpPortForTesting(server_.Port());
  }
  ~TaskStart() override {
    HttpFetcher().Progress = nullptr;
    DropSock();
    SetChannelPortsForTesting(kChannelLocalPort, kChannelServerPort);
    SetServerHttpPortForTesting(0);
    ResetGlobals();
    DropTaskLists();
  }

  // The root folder name of each task's game folder.
  static std::string RootOf(std::int32_t id) {
    return id == kStarting ? "Game" : "Other" + std::to_string(id);
  }

  // Task 2's game on the test server, and the engine's figures of its torrent.
  void PublishGame() {
    const protocol::Package package = game_.Publish(kStarting);
    engine_.file_count = static_cast<std::int32_t>(package.files.size());
    engine_.piece_count = static_cast<std::int32_t>(package.PieceCount());
    engine_.piece_size = static_cast<std::int32_t>(package.piece_size);
    server_.Script("/2.torrent", {HttpTestServer::Ok("torrent")});
    server_.Script("/2.idx", {HttpTestServer::Ok(game_.Box().ReadFile("SyncTemp\\2.idx"))});
  }

  void AddTask(std::int32_t id) {
    const std::string path =
        id == kStarting ? game_.Game() : game_.Box().PathOf("Games\\" + RootOf(id));
    TaskList().Additem(id, 0, 0, "n", "l", "d", "s", path, "E", id == kStarting && del_first_);
  }

  // Task 1 running, 2 and 3 waiting; task 2's game is published on the test server.
  void ThreeTasks() {
    PublishGame();
    for (const std::int32_t id : {kRunning, kStarting, kWaiting}) {
      AddTask(id);
    }
    TaskList().ListSet(1, kTaskState, std::int16_t{1});
    TaskList().ListSet(1, kTaskHwn, kRunningHandle);
    ScriptedEngine::Downloader running;
    running.root = RootOf(kRunning);
    engine_.Add(kRunningHandle, running);
    ActiveTaskNu = 1;
  }

  // Sends "stoptask" for the id and handles events until the client has handled it.
  void Stop(std::int32_t id) {
    peer_.Send("stoptask||||" + std::to_string(id) + "\r\n", port_);
    EXPECT_TRUE(testing::PumpUntil([&] { return !TaskList().Exists(id); }, kOuterBoundMs));
  }

  // Stops task 2 at the first pipeline wait of `ms` milliseconds: the client handles the
  // stop inside that wait.
  void StopAtWait(std::uint32_t ms) {
    waits_.on_wait = [this, ms, done = false](std::uint32_t wait) mutable {
      if (done || wait != ms) return;
      done = true;
      Stop(kStarting);
    };
  }

  // The layout every part of the pipeline relies on: the tasks at positions 1 to
  // ActiveTaskNu hold a downloader, the others none; every downloader not released is held
  // by exactly one task, the one it was made for.
  void ExpectSoundList() {
    std::map<std::int32_t, int> holders;
    for (std::int32_t p = 1; p <= TaskList().ListCount(); ++p) {
      const std::int32_t id = TaskList().List(p, kTaskId).AsInt32();
      const std::int32_t handle = TaskList().List(p, kTaskHwn).AsInt32();
      SCOPED_TRACE("task " + std::to_string(id) + " at " + std::to_string(p));
      EXPECT_EQ(handle > 0, p <= ActiveTaskNu) << "handle " << handle;
      if (handle <= 0) continue;
      ++holders[handle];
      ASSERT_EQ(engine_.downloaders.count(handle), 1u);
      EXPECT_FALSE(engine_.downloaders[handle].released);
      EXPECT_EQ(engine_.downloaders[handle].root, RootOf(id));
    }
    for (const auto& [handle, downloader] : engine_.Live()) {
      EXPECT_EQ(holders[handle], 1) << "downloader " << handle << " of " << downloader.root;
    }
  }

  // Every text the main service received so far. The client answers "gettasknu" after
  // everything it sent before, so the answer closes the list.
  std::vector<std::string> Received() {
    peer_.Send("gettasknu", port_);
    std::vector<std::string> texts;
    while (const auto text = peer_.Receive(kOuterBoundMs)) {
      if (text->rfind("gettasknu|", 0) == 0) return texts;
      texts.push_back(*text);
    }
    ADD_FAILURE() << "no answer to gettasknu";
    return texts;
  }

  // For the cases of a table.
  HttpTestServer& Server() { return server_; }
  ScriptedEngine& Engine() { return engine_; }
  testing::GameFixture& Game() { return game_; }
  // Downloaders check their folder until their state has been read `reads` times.
  void CheckingUntilRead(int reads) {
    engine_.initial_state = [](ScriptedEngine::Mode) { return 1; };
    engine_.on_state_read = [this, reads](std::int32_t handle) {
      if (++state_reads_[handle] >= reads && engine_.downloaders[handle].state < 3) {
        engine_.downloaders[handle].state = 3;
      }
    };
  }

  // Task 2 deletes its folder first (the sync list's DELFIRST).
  void DeleteFirst() { del_first_ = true; }

  // Fails a test that hangs; never reached by one that works, however loaded the machine.
  static constexpr std::uint32_t kOuterBoundMs = 60000;

  testing::RecordedWaits waits_;
  ScriptedEngine engine_;
  std::map<std::int32_t, int> state_reads_;
  testing::GameFixture game_;
  HttpTestServer server_;
  testing::UdpPeer peer_;
  int port_ = 0;
  bool del_first_ = false;
};

// The start asks the main service for the torrent, then gives it three seconds to get it
// ready before the torrent is fetched.
TEST_F(TaskStart, WaitsThreeSecondsBetweenAskingForTheTorrentAndFetchingIt) {
  game_.Server("a.bin", "a");
  PublishGame();
  AddTask(kStarting);
  std::optional<std::string> asked;
  int fetched = -1;
  waits_.on_wait = [&](std::uint32_t) {
    if (asked) return;
    asked = peer_.Receive(kOuterBoundMs);
    fetched = server_.RequestCount("/2.torrent");
  };

  CheckStart();

  ASSERT_FALSE(waits_.waits.empty());
  EXPECT_EQ(waits_.waits.front(), 3000u);
  EXPECT_EQ(asked, "gettorrent|2");
  EXPECT_EQ(fetched, 0);
  EXPECT_EQ(server_.RequestCount("/2.torrent"), 1);
}

// The engine is given the game folder in the ANSI code page. A folder it cannot be given
// exactly would be another folder (with best fit a full-width "＼" is a "\"): the task
// leaves at once with a record and "taskremove|", before anything is fetched or made. On
// Linux the ANSI code page is UTF-8 and holds every well-formed text.
TEST_F(TaskStart, FolderTheEngineCannotBeGivenExactlyIsRefusedBeforeAnything) {
  struct Case {
    const char* name;
    std::string folder;
    bool windows_only;
  };
  const std::vector<Case> cases = {
      {"full-width backslash in the root name",
       game_.Box().PathOf("Games\\X\uFF3C..\uFF3C\uFF3C\uFF3C\uFF1F\uFF3CC\uFF1A"), true},
      {"full-width letters in the parent",
       game_.Box().PathOf("\uFF33\uFF59\uFF53\uFF54\uFF45\uFF4D\uFF13\uFF12\\Game"), true},
      {"a name outside the code page", game_.Box().PathOf("Games\\\u6E38\u620F\u20A9"), true},
      {"text that is not UTF-8", game_.Box().PathOf("Games\\G\xFF"), false},
  };
  for (const Case& c : cases) {
    if (c.windows_only && !platform::kWindows) continue;
    SCOPED_TRACE(c.name);
    DropTaskLists();
    TaskList().Additem(kStarting, 0, 0, "n", "l", "d", "s", c.folder, "E", true);
    waits_.waits.clear();

    CheckStart();

    EXPECT_FALSE(TaskList().Exists(kStarting));
    EXPECT_EQ(ActiveTaskNu, 0);
    EXPECT_TRUE(engine_.downloaders.empty());
    EXPECT_EQ(server_.RequestCount("/2.torrent"), 0);
    EXPECT_FALSE(platform::PathExists(c.folder));
    EXPECT_EQ(Received(), std::vector<std::string>{"taskremove|E|2"});
    EXPECT_EQ(waits_.waits, std::vector<std::uint32_t>{3000});
    EXPECT_NE(game_.Box().ReadFile("Error.Log").find("ANSI code page cannot hold its name"),
              std::string::npos);
  }
}

// The folder of task 2 in each mode: unchanged (check-only), one file changed (block), or
// with a local index that cannot be read (full, after the fast check failed).
enum class Folder { kUnchanged, kChanged, kBadLocalIndex };

struct StopCase {
  Folder folder;
  std::int32_t stopped;  // the task stopped while the fast check runs
};

class StopDuringFastCheck : public TaskStart, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopDuringFastCheck, KeepsEveryDownloaderOnItsOwnTask) {
  const StopCase c = GetParam();
  game_.Both("a.bin", std::string(40000, 'a'));
  game_.Server("b.bin", std::string(20000, 'n'));
  game_.Client("b.bin", std::string(20000, c.folder == Folder::kChanged ? 'o' : 'n'));
  game_.Synced();
  if (c.folder == Folder::kBadLocalIndex) game_.Client("LumoraPkg.idx", "not an index");
  ThreeTasks();
  // Nothing to fetch: the check-only downloader is complete once it has checked the folder.
  engine_.initial_state = [](ScriptedEngine::Mode mode) {
    return mode == ScriptedEngine::Mode::kCheckOnly ? 5 : 3;
  };
  bool stopped = false;
  engine_.on_open_torrent = [&] {
    if (!stopped) Stop(c.stopped);
    stopped = true;
  };

  CheckStart();

  ASSERT_TRUE(stopped) << "the fast check did not run";
  ExpectSoundList();
  const bool started = c.stopped != kStarting;
  EXPECT_EQ(TaskList().Exists(kStarting), started);
  EXPECT_EQ(ActiveTaskNu, (c.stopped == kRunning ? 0 : 1) + (started ? 1 : 0));
  const auto live = engine_.Live();
  std::set<std::string> made;  // downloaders made by this start, not released
  for (const auto& [handle, downloader] : live) {
    if (handle != kRunningHandle) made.insert(downloader.root);
  }
  EXPECT_EQ(made, started ? std::set<std::string>{"Game"} : std::set<std::string>{});
  if (started) {
    const auto mode = live.rbegin()->second.mode;
    EXPECT_EQ(mode, c.folder == Folder::kUnchanged ? ScriptedEngine::Mode::kCheckOnly
                    : c.folder == Folder::kChanged ? ScriptedEngine::Mode::kBlock
                                                   : ScriptedEngine::Mode::kFull);
    EXPECT_TRUE(live.rbegin()->second.resumed);
  }

  // Every download this start made now completes: "taskover|" goes to its own task only.
  for (auto& [handle, downloader] : engine_.downloaders) {
    if (handle != kRunningHandle && !downloader.released) downloader.state = 5;
  }
  waits_.waits.clear();
  CheckOver();
  CheckOver();
  // Three seconds after each "taskover|", before the folder is cleaned.
  EXPECT_EQ(waits_.waits,
            started ? std::vector<std::uint32_t>{3000} : std::vector<std::uint32_t>{});
  std::set<std::string> over;
  for (const std::string& text : Received()) {
    if (text.rfind("taskover|", 0) == 0) over.insert(text);
  }
  EXPECT_EQ(over, started ? std::set<std::string>{"taskover|E|2"} : std::set<std::string>{});
  ExpectSoundList();
}

INSTANTIATE_TEST_SUITE_P(ThreeModes, StopDuringFastCheck,
                         ::testing::Values(StopCase{Folder::kChanged, kStarting},
                                           StopCase{Folder::kChanged, kRunning},
                                           StopCase{Folder::kChanged, kWaiting},
                                           StopCase{Folder::kUnchanged, kStarting},
                                           StopCase{Folder::kUnchanged, kRunning},
                                           StopCase{Folder::kUnchanged, kWaiting},
                                           StopCase{Folder::kBadLocalIndex, kStarting},
                                           StopCase{Folder::kBadLocalIndex, kRunning},
                                           StopCase{Folder::kBadLocalIndex, kWaiting}));

// Every way one start can end, task 2 alone in the list: what the task, the engine, the
// server's two interfaces and the error log see afterwards.
struct StartCase {
  const char* name;
  // Prepares the folder, the server and the engine; runs after the game is published.
  std::function<void(TaskStart&)> arrange;
  bool started;               // task 2 runs with its downloader afterwards
  std::int16_t state;         // its State when started
  ScriptedEngine::Mode mode;  // the downloader's mode when one was made
  bool resumed;               // ResumeDown reached it
  const char* error;          // a part of the error-log record, "" for none
  bool removed_notice;        // "taskremove|E|2" was sent
  int index_requests;         // requests for "/2.idx"
  // The pipeline's waits, in order: 3000 after "gettorrent|" and after "taskremove|", 2000
  // between the polls while the engine checks the folder.
  std::vector<std::uint32_t> waits;
  std::size_t made = 0;  // downloaders made, released ones included
};

class StartOutcome : public TaskStart, public ::testing::WithParamInterface<StartCase> {
 public:
  // Downloaders have checked their folder at once unless a case says otherwise.
  StartOutcome() {
    engine_.initial_state = [](ScriptedEngine::Mode) { return 3; };
  }

  // Folders: the game unchanged on the client, with its own index.
  void Unchanged() {
    game_.Both("a.bin", std::string(40000, 'a'));
    game_.Synced();
  }
};

TEST_P(StartOutcome, LeavesTheListSoundAndTellsTheServer) {
  const StartCase& c = GetParam();
  game_.Server("a.bin", std::string(40000, 'a'));
  PublishGame();
  c.arrange(*this);
  AddTask(kStarting);

  CheckStart();

  EXPECT_EQ(ScanTaskId, 0);
  ExpectSoundList();
  EXPECT_EQ(TaskList().Exists(kStarting), c.started);
  EXPECT_EQ(ActiveTaskNu, c.started ? 1 : 0);
  if (c.started) {
    EXPECT_EQ(TaskList().List(1, kTaskState).AsInt32(), c.state);
    const auto live = engine_.Live();
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live.begin()->second.mode, c.mode);
    EXPECT_EQ(live.begin()->second.resumed, c.resumed);
  } else {
    EXPECT_TRUE(engine_.Live().empty());
  }
  // A start that ends goes no further than the step it was in: no downloader is made after
  // it.
  EXPECT_EQ(engine_.downloaders.size(), c.made);
  const std::string log = game_.Box().ReadFile("Error.Log");
  if (*c.error == '\0') {
    EXPECT_EQ(log.find("Path:CheckStart"), std::string::npos) << log;
  } else {
    EXPECT_NE(log.find(c.error), std::string::npos) << log;
  }
  const std::vector<std::string> texts = Received();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.front(), "gettorrent|2");
  const bool notice = std::find(texts.begin(), texts.end(), "taskremove|E|2") != texts.end();
  EXPECT_EQ(notice, c.removed_notice);
  EXPECT_EQ(server_.RequestCount("/2.idx"), c.index_requests);
  EXPECT_EQ(waits_.waits, c.waits);
}

const auto kNothing = [](TaskStart&) {};

// Stops task 2 while the file `target` is being fetched, slowly: at the first progress
// report of that fetch.
std::function<void(TaskStart&)> StopDuringFetch(const std::string& target) {
  return [target](TaskStart& f) {
    f.Server().Script(target, {HttpTestServer::Slow(std::string(2000, 'x'), 500, 100)});
    HttpFetcher().Progress = [&f, target](float&, std::int32_t&, std::int32_t&) {
      if (f.Server().RequestCount(target) == 0) return;  // an earlier fetch
      TaskStart& fixture = f;                            // this closure ends with the next line
      HttpFetcher().Progress = nullptr;
      fixture.Stop(kStarting);
    };
  };
}

INSTANTIATE_TEST_SUITE_P(
    Branches, StartOutcome,
    ::testing::Values(
        StartCase{"new folder",
                  kNothing,
                  true,
                  1,
                  ScriptedEngine::Mode::kNewFolder,
                  false,
                  "",
                  false,
                  1,
                  {3000},
                  1},
        StartCase{
            "torrent fetch fails",
            [](TaskStart& f) { f.Server().Script("/2.torrent", {HttpTestServer::Status(404)}); },
            false,
            0,
            {},
            false,
            "download 2.torrent Error! ErrorCode:Error Code:404 Path:CheckStart",
            true,
            0,
            {3000, 3000}},
        StartCase{"index fetch fails",
                  [](TaskStart& f) { f.Server().Script("/2.idx", {HttpTestServer::Status(404)}); },
                  false,
                  0,
                  {},
                  false,
                  "download 2.idx Error! ErrorCode:Error Code:404 Path:CheckStart",
                  true,
                  3,
                  {3000, 3000}},
        StartCase{"engine refuses the downloader",
                  [](TaskStart& f) {
                    static_cast<StartOutcome&>(f).Unchanged();
                    f.Engine().initial_state = [](ScriptedEngine::Mode) { return 0; };
                  },
                  false,
                  0,
                  {},
                  false,
                  "2.torrent Error! Path:CheckStart",
                  true,
                  1,
                  {3000, 3000}},
        StartCase{"folder without its own index: full, after the check wait",
                  [](TaskStart& f) {
                    f.Game().Client("a.bin", std::string(40000, 'a'));
                    f.CheckingUntilRead(2);
                  },
                  true,
                  1,
                  ScriptedEngine::Mode::kFull,
                  true,
                  "",
                  false,
                  1,
                  {3000, 2000},
                  1},
        StartCase{"index cut off without Content-Length: full",
                  [](TaskStart& f) {
                    static_cast<StartOutcome&>(f).Unchanged();
                    const std::string index = f.Game().Box().ReadFile("SyncTemp\\2.idx");
                    HttpTestServer::Response cut = HttpTestServer::Ok(index.substr(0, 40));
                    cut.send_length = false;
                    f.Server().Script("/2.idx", {cut});
                  },
                  true,
                  1,
                  ScriptedEngine::Mode::kFull,
                  true,
                  "Path:GameId:2 FastSCan",
                  false,
                  1,
                  {3000},
                  1},
        StartCase{"unchanged folder: check-only",
                  [](TaskStart& f) { static_cast<StartOutcome&>(f).Unchanged(); },
                  true,
                  2,
                  ScriptedEngine::Mode::kCheckOnly,
                  true,
                  "",
                  false,
                  1,
                  {3000},
                  1},
        StartCase{"failure after the task was counted",
                  [](TaskStart& f) {
                    static_cast<StartOutcome&>(f).Unchanged();
                    f.Engine().on_remove_trackers = [](std::int32_t) {
                      throw std::runtime_error("engine call failed");
                    };
                  },
                  false,
                  0,
                  {},
                  false,
                  "engine call failed Path:CheckStart",
                  true,
                  1,
                  {3000},
                  1},
        StartCase{"stop in the wait after gettorrent",
                  [](TaskStart& f) { f.StopAtWait(3000); },
                  false,
                  0,
                  {},
                  false,
                  "",
                  false,
                  0,
                  {3000}},
        StartCase{"stop during the torrent fetch",
                  StopDuringFetch("/2.torrent"),
                  false,
                  0,
                  {},
                  false,
                  "",
                  false,
                  0,
                  {3000}},
        StartCase{"stop during the index fetch",
                  StopDuringFetch("/2.idx"),
                  false,
                  0,
                  {},
                  false,
                  "",
                  false,
                  1,
                  {3000}},
        StartCase{"stop during the DELFIRST deletion",
                  [](TaskStart& f) {
                    static_cast<StartOutcome&>(f).Unchanged();
                    for (int i = 0; i < 20; ++i) {
                      f.Game().Client("old\\" + std::to_string(i) + ".bin", "x");
                    }
                    f.DeleteFirst();
                    f.StopAtWait(testing::RecordedWaits::kPollMs);
                  },
                  false,
                  0,
                  {},
                  false,
                  "",
                  false,
                  1,
                  {3000}},
        StartCase{"stop during the check wait",
                  [](TaskStart& f) {
                    f.Game().Client("a.bin", std::string(40000, 'a'));
                    f.Engine().initial_state = [](ScriptedEngine::Mode) { return 1; };
                    f.StopAtWait(2000);
                  },
                  false,
                  0,
                  {},
                  false,
                  "",
                  false,
                  1,
                  {3000, 2000},
                  1}),
    [](const ::testing::TestParamInfo<StartCase>& param_info) {
      std::string name = param_info.param.name;
      for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

}  // namespace
}  // namespace ferrow::client
