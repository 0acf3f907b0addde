// The sync list retrieval against a real HTTP server on loopback and a scripted engine (for
// the limits it sets), and the status reports and stop command through a real UDP peer.
#include "client/tasks/sync_list.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "client/folders/listed_folders.h"
#include "client/link/command_channel.h"
#include "client/link/server_url.h"
#include "client/runtime/globals.h"
#include "client/tasks/task_list_me.h"
#include "common/app_helpers.h"
#include "common/text_file.h"
#include "platform/content_hash.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "tests/client/link/udp_peer.h"
#include "tests/client/tasks/scripted_engine.h"
#include "tests/support/http_test_server.h"
#include "tests/support/sandbox.h"

namespace ferrow::client {
namespace {

using testing::HttpTestServer;

class SyncListTest : public ::testing::Test {
 protected:
  SyncListTest() {
    ResetGlobals();
    DropTaskLists();
    ServerIP = "127.0.0.1";
    SetServerHttpPortForTesting(server_.Port());
    // Drive C: is the sandbox on Linux; under Windows it is the system's own.
    platform::SetDriveDirectory('C', box_.NativePath());
    CreateFolderTree(box_.PathOf("SyncTemp"));  // made by the client's start-up
  }
  ~SyncListTest() override {
    SetServerHttpPortForTesting(0);
    platform::ResetDriveTable();
    ResetGlobals();
    DropTaskLists();
  }

  testing::Sandbox box_;
  HttpTestServer server_;
  testing::ScriptedEngine engine_;
};

// One retrieval per case, from settings that differ from every value a list sets: what the
// list is allowed to change, what it adds, and that the command guard is free again.
TEST_F(SyncListTest, RetrievalKeepsWhatCameBeforeAFault) {
  const std::string good = "101=Alpha|Action|2026-01-01|1000|D:\\Games\\Alpha\r\n";
  const std::string system = "[SYSTEM]\r\nDRIVESET=ServerC\r\nMAXTASK=2\r\nMAXSPEED=3\r\n";
  struct Case {
    const char* name;
    std::optional<std::string> list;  // nothing: the server answers 404
    std::vector<std::int32_t> ids;    // the tasks afterwards
    std::int32_t max_task, max_speed;
    std::int16_t port;
    bool recorded = false;  // its game folders are now this client's for "delgame"
  };
  const std::vector<Case> cases = {
      {"fails to download", std::nullopt, {}, 7, 5, 99},
      {"a complete list",
       system + "PORT=6881\r\n[LIST]\r\n" + good + "102=Beta|RPG|d|2|C:\\Games\\Beta\r\n",
       {101, 102},
       2,
       3,
       6881,
       true},
      {"an entry with fewer than five fields ends it",
       system + "PORT=6881\r\n[LIST]\r\n" + good + "102=Beta|RPG|d|2\r\n103=G|c|d|3|C:\\G\r\n",
       {101},
       2,
       3,
       6881},
      {"a missing drive adds nothing",
       "[SYSTEM]\r\nDRIVESET=Q\r\nMAXTASK=2\r\nMAXSPEED=3\r\nPORT=6881\r\n[LIST]\r\n" + good,
       {},
       2,
       3,
       6881},
      {"PORT beyond 16 bits ends it there",
       system + "PORT=99999\r\n[LIST]\r\n" + good,
       {},
       2,
       3,
       99},
      {"MAXSPEED beyond 32 bits ends it at once",
       "[SYSTEM]\r\nDRIVESET=C\r\nMAXSPEED=99999999999\r\nMAXTASK=2\r\nPORT=6881\r\n[LIST]\r\n" +
           good,
       {},
       7,
       5,
       99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DropTaskLists();
    All_MaxTaskNu = 7;
    All_MaxSpeed = 5;
    ServerPeerPort = 99;
    server_.Script("/SyncList.ini",
                   {c.list ? HttpTestServer::Ok(*c.list) : HttpTestServer::Status(404)});
    DownList();
    EXPECT_FALSE(CommandBusy);
    std::vector<std::int32_t> ids;
    for (std::int32_t p = 1; p <= TaskList().ListCount(); ++p) {
      ids.push_back(TaskList().List(p, kTaskId).AsInt32());
      EXPECT_EQ(TaskList().List(p, kTaskGamePath).AsText().substr(0, 3), "C:\\");
      EXPECT_EQ(TaskList().List(p, kTaskState).AsInt32(), 0);
    }
    EXPECT_EQ(ids, c.ids);
    EXPECT_EQ(All_MaxTaskNu, c.max_task);
    EXPECT_EQ(All_MaxSpeed, c.max_speed);
    EXPECT_EQ(ServerPeerPort, c.port);
    EXPECT_EQ(server_.RequestCount("/SyncList.ini"), c.list ? 1 : 3);
    // A list that was not read to its end names no folder, not even those before the fault.
    EXPECT_EQ(IsListedGameFolder("C:\\Games\\Alpha"), c.recorded) << c.name;
    EXPECT_EQ(IsListedGameFolder("C:\\Games\\Beta"), c.recorded) << c.name;
    std::filesystem::remove(box_.NativeOf("ListedFolders.dat"));
  }
  // The one that failed to download says why.
  EXPECT_NE(box_.ReadFile("Error.Log").find("Error Code:404 Path:DownList"), std::string::npos);
}

// The list's bytes are read by their byte-order mark, so that a server can name games the
// PC's code page lacks; a list that is not well-formed in its encoding adds nothing and
// names no folder for "delgame".
TEST_F(SyncListTest, ListIsReadByItsByteOrderMark) {
  const std::string text =
      "[SYSTEM]\r\nDRIVESET=C\r\nPORT=6881\r\n[LIST]\r\n"
      "101=\u6E38\u620F|A|d|1|D:\\\u6E38\u620F\\\u661F\u7A7A\r\n";
  const std::string folder = "C:\\\u6E38\u620F\\\u661F\u7A7A";  // C:\游戏\星空
  std::string big_endian = "\xFE\xFF";
  for (const char16_t unit : platform::Utf8ToUtf16(text)) {
    big_endian += static_cast<char>(unit >> 8);
    big_endian += static_cast<char>(unit & 0xFF);
  }
  const std::string little_endian = Utf16LeFileBytes(text);
  struct Case {
    const char* name;
    std::string bytes;
    bool listed;
    const char* record;  // the error-log record of a refused list
  };
  const std::vector<Case> cases = {
      {"UTF-8 with its mark", "\xEF\xBB\xBF" + text, true, ""},
      {"UTF-16LE with its mark", little_endian, true, ""},
      {"UTF-16BE with its mark", big_endian, true, ""},
      {"UTF-16LE cut to an odd length", little_endian.substr(0, little_endian.size() - 1), false,
       "SyncList.ini refused: UTF-16 text of an odd number of bytes Path:DownList"},
      {"UTF-16LE with a lone surrogate", little_endian + std::string("\x3C\xD8", 2), false,
       "SyncList.ini refused: UTF-16 text with a broken surrogate pair"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DropTaskLists();
    std::filesystem::remove(box_.NativeOf("ListedFolders.dat"));
    server_.Script("/SyncList.ini", {HttpTestServer::Ok(c.bytes)});
    DownList();
    EXPECT_EQ(TaskList().Exists(101), c.listed);
    if (c.listed) {
      EXPECT_EQ(TaskList().List(TaskList().FindID(101), kTaskGamePath).AsText(), folder);
    }
    EXPECT_EQ(IsListedGameFolder(folder), c.listed);
    if (!c.listed) {
      EXPECT_NE(box_.ReadFile("Error.Log").find(c.record), std::string::npos);
    }
  }
}

// MAXSPEED reaches the engine as two limits in KB/s (units of 128 KB/s): the local-network
// pair and the download limit, in bytes per second; 0 lifts both. A value whose KB/s or
// bytes per second do not fit 32 bits ends the retrieval where it overflows, before the
// list is read.
std::string Sha256Of(const std::string& bytes) {
  platform::Sha256 hash;
  hash.Update(bytes.data(), bytes.size());
  return hash.FinishHex();
}

// With the channel key the keyed "downlist" vouches for the list's bytes and the list for
// each game's torrent and index: a list altered by one byte in flight, or one the command
// gave no hash for, adds no task; a torrent or index that differs from the list's hash is
// refused.
TEST_F(SyncListTest, KeyedListsAndFilesMustBeTheOnesVouchedFor) {
  box_.WriteFile("CONFIG.INI", "[SYSTEM]\r\nCHANNELKEY=cafe secret 42\r\n");
  SetChannelPortsForTesting(testing::FreeUdpPort(), testing::FreeUdpPort());
  ASSERT_TRUE(SockInit(ServerIP));
  ASSERT_TRUE(ChannelKeyed());
  const std::string torrent = "d4:infod6:lengthi1eee", index = "index bytes";
  const std::string list =
      "[SYSTEM]\r\nDRIVESET=C\r\nPORT=6881\r\n[LIST]\r\n"
      "101=Alpha|Action|2026-01-01|1000|D:\\Games\\Alpha\r\n[HASHES]\r\n101=" +
      Sha256Of(torrent) + "," + platform::UpperCase(Sha256Of(index)) + "\r\n";
  std::string altered = list;
  altered[altered.find("Alpha")] = 'B';
  const struct {
    const char* name;
    std::string served;
    std::string vouched;  // the hash the "downlist" carries
    bool added;
  } cases[] = {
      {"the list vouched for", list, Sha256Of(list), true},
      {"one byte altered in flight", altered, Sha256Of(list), false},
      {"no hash in the command", list, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DropTaskLists();
    server_.Script("/SyncList.ini", {HttpTestServer::Ok(c.served)});
    DownList(c.vouched);
    EXPECT_EQ(TaskList().ListCount(), c.added ? 1 : 0);
    EXPECT_EQ(
        box_.ReadFile("Error.Log").find("SyncList.ini refused, no task added") == std::string::npos,
        c.added);
    EXPECT_FALSE(platform::PathExists(box_.PathOf("SyncTemp\\SyncList.ini")) && !c.added);
    std::filesystem::remove(box_.NativeOf("Error.Log"));
  }
  // The last list taken is the vouched one: its hashes judge the fetched files.
  DownList(Sha256Of(list));
  const struct {
    const char* name;
    std::int32_t id;
    bool is_index;
    std::string bytes;
    bool vouched;
  } files[] = {
      {"torrent", 101, false, torrent, true},
      {"torrent with one byte changed", 101, false, "d4:infod6:lengthi2eee", false},
      {"index", 101, true, index, true},
      {"index with one byte changed", 101, true, "index bytez", false},
      {"a game the list gives no hash for", 102, false, torrent, false},
  };
  for (const auto& f : files) {
    box_.WriteFile("SyncTemp\\file", f.bytes);
    std::string reason;
    EXPECT_EQ(VouchedFile(f.id, f.is_index, box_.PathOf("SyncTemp\\file"), reason), f.vouched)
        << f.name << ": " << reason;
  }
  DropSock();
  SetChannelPortsForTesting(kChannelLocalPort, kChannelServerPort);
  std::string reason;
  EXPECT_TRUE(VouchedFile(102, false, box_.PathOf("SyncTemp\\file"), reason)) << "unkeyed";
}

TEST_F(SyncListTest, MaxSpeedReachesTheEngine) {
  struct Case {
    const char* maxspeed;
    std::int32_t local_flag, local_limit;  // both limits of the pair are the same
    std::int32_t download;                 // bytes per second; -1 none, -2 never set
    bool listed;                           // the list's game became a task
  };
  const std::vector<Case> cases = {
      {"0", 0, 0, -1, true},
      {"fast", 0, 0, -1, true},  // no leading number: 0
      {"3", -1, 384, 384 * 1024, true},
      {"2.5", -1, 256, 256 * 1024, true},  // halves round to even
      {"16383", -1, 16383 * 128, 16383 * 128 * 1024, true},
      {"16384", -1, 16384 * 128, -2, false},  // 2 GiB/s: the bytes overflow
      {"20000000", -2, -2, -2, false},        // the KB/s overflow
      {"99999999999", -2, -2, -2, false},     // the value itself overflows
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maxspeed);
    DropTaskLists();
    engine_.download_limit = engine_.local_flag = engine_.local_download = engine_.local_upload =
        -2;
    server_.Script("/SyncList.ini", {HttpTestServer::Ok(std::string("[SYSTEM]\r\nDRIVESET=C\r\n") +
                                                        "MAXSPEED=" + c.maxspeed +
                                                        "\r\nMAXTASK=2\r\nPORT=6881\r\n[LIST]\r\n"
                                                        "101=A|B|d|1|D:\\Games\\A\r\n")});
    DownList();
    EXPECT_FALSE(CommandBusy);
    EXPECT_EQ(engine_.local_flag, c.local_flag);
    EXPECT_EQ(engine_.local_download, c.local_limit);
    EXPECT_EQ(engine_.local_upload, c.local_limit);
    EXPECT_EQ(engine_.download_limit, c.download);
    EXPECT_EQ(TaskList().Exists(101), c.listed);
  }
}

// The reports of running tasks carry every field of the downloader's status, and a stop of
// an id the client does not know changes nothing.
TEST(StatusReports, LinesCarryEveryFieldAndUnknownStopsChangeNothing) {
  ResetGlobals();
  DropTaskLists();
  testing::Sandbox box;
  testing::ScriptedEngine engine;
  testing::UdpPeer peer;
  const int port = testing::FreeUdpPort();
  SetChannelPortsForTesting(port, peer.Port());
  ServerIP = "127.0.0.1";
  ASSERT_TRUE(SockInit(ServerIP));
  for (const std::int32_t id : {5, 6, 7}) {
    TaskList().Additem(id, id == 7 ? 0 : 2, id == 7 ? 0 : 100 + id, "n", "l", "d", "s",
                       "C:\\Games\\" + std::to_string(id), "C", false);
  }
  ActiveTaskNu = 2;
  testing::ScriptedEngine::Downloader moving;
  moving.speed = 5 * 1024;  // 5 KB/s; 42.5 % of 100 MB done
  engine.Add(105, moving);
  testing::ScriptedEngine::Downloader checking;
  checking.state = 1;  // no bytes counted as done while checking
  engine.Add(106, checking);

  EXPECT_EQ(peer.Ask("getnowtaskstate", port),
            "getnowtaskstate|2\r\n5|42|100.00|58.00|5\r\n6|42|100.00|100.00|0\r\n");
  EXPECT_EQ(peer.Ask("gettaskstate", port), "gettaskstate|5*2\r\n6*2\r\n7*0\r\n");

  peer.Send("stoptask||||999\r\n", port);
  EXPECT_EQ(peer.Ask("gettasknu", port), "gettasknu|3");
  EXPECT_EQ(ActiveTaskNu, 2);
  EXPECT_EQ(engine.Live().size(), 2u);
  EXPECT_FALSE(CommandBusy);

  DropSock();
  SetChannelPortsForTesting(kChannelLocalPort, kChannelServerPort);
  ResetGlobals();
  DropTaskLists();
}

}  // namespace
}  // namespace ferrow::client
