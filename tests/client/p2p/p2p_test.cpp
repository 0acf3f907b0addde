// The P2P module's arithmetic, texts and engine calls, against a scripted engine that
// records every call and answers what the test sets (states and counters a real engine
// cannot be driven to on demand). Real transfers are in tests/engine.
#include "client/p2p/p2p.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "client/p2p/lumora_engine.h"
#include "common/app_helpers.h"
#include "common/failure.h"
#include "common/ini_mod.h"
#include "platform/config.h"
#include "platform/fs.h"
#include "tests/support/sandbox.h"

namespace ferrow::client {
namespace {
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// What the scripted engine answers, and what it was asked.
struct Script {
  // Each engine call as text, in call order. The getters of state, progress, sizes, speed, peers,
  // error text and files record nothing here.
  std::vector<std::string> calls;
  // Returned by GetCurrentXPLimit. OpenFirewall raises only limits from 1 to 998.
  std::int32_t xp_limit = 0;
  std::int32_t firewall_result = 1;
  std::int32_t change_result = 1;
  // Returned by GetState and copied into the start of the info record. The tests treat 2 as still
  // checking, where nothing counts as done.
  std::int32_t state = 3;
  float progress = 0.0f;
  std::int64_t wanted = 0;
  std::int64_t wanted_done = 0;
  std::int32_t speed = 0;
  // Written in order through the six out-parameters of GetPeerNums. DownInfo shows peers[0] and
  // peers[2] as "3(12)".
  std::int32_t peers[6] = {0, 0, 0, 0, 0, 0};
  std::string error;
  std::vector<std::string> file_paths;  // ASCII, as the engine returns them
  // The length the engine reports for a path: false, what it wrote (its contract); true,
  // the whole path's, however much of it fit the buffer (an engine that overstates it).
  bool whole_path_length = false;
  std::vector<float> file_progress;
  // Returned by Downloader_Initialize as the new downloader's handle. 0 is the failure the
  // creators pass on.
  std::int32_t handle = 7;
  // The last creation's arguments.
  std::string torrent, parent, root;
  bool a3_null = false;
  std::vector<std::int32_t> flags;  // a4, a5, a6, a7, a9, a10, a15
  std::vector<std::int32_t> list1, list2;
  std::int32_t list1_count = -1, list2_count = -1;
  // A copy of the start record given to Startup, compared byte by byte.
  LP2P_StartRecord record{};
  std::string protocol, instance;
};

// The engine lambdas capture nothing, so they reach the current test's Script through this
// pointer. The fixture's constructor sets it and its destructor clears it.
Script* script = nullptr;

std::string Num(std::int64_t value) {
  return std::to_string(value);
}

LumoraEngine ScriptedEngine() {
  LumoraEngine e;
  e.AddAppSettings = [](const char* name, const char* value) {
    script->calls.push_back(std::string("AddAppSettings ") + name + " " + value);
    return 1;
  };
  e.Startup = [](const LP2P_StartRecord* record, const char* protocol, int32_t reserved,
                 const char* instance) {
    script->record = *record;
    script->protocol = protocol;
    script->instance = instance;
    script->calls.push_back("Startup " + Num(reserved));
    return 1;
  };
  e.SetUserAgent = [](const char* agent) {
    script->calls.push_back(std::string("SetUserAgent ") + agent);
    return 1;
  };
  e.SetEncryptSetting = [](int32_t a, int32_t b) {
    script->calls.push_back("SetEncryptSetting " + Num(a) + " " + Num(b));
    return 1;
  };
  e.SetMaxCacheSize = [](int32_t size) {
    script->calls.push_back("SetMaxCacheSize " + Num(size));
    return 1;
  };
  e.SetPerformanceFactor = [](int32_t a, int32_t b, int32_t c, int32_t d) {
    script->calls.push_back("SetPerformanceFactor " + Num(a) + " " + Num(b) + " " + Num(c) + " " +
                            Num(d));
    return 1;
  };
  e.SetDownloadSpeedLimit = [](int32_t limit) {
    script->calls.push_back("SetDownloadSpeedLimit " + Num(limit));
    return 1;
  };
  e.SetLocalNetworkLimit = [](int32_t flag, int32_t a, int32_t b) {
    script->calls.push_back("SetLocalNetworkLimit " + Num(flag) + " " + Num(a) + " " + Num(b));
    return 1;
  };
  e.AddAppToWindowsXPFirewall = [](const char* path, const char* rule, int32_t p2p,
                                   int32_t command) {
    script->calls.push_back(std::string("AddAppToWindowsXPFirewall ") + path + " " + rule + " " +
                            Num(p2p) + " " + Num(command));
    return script->firewall_result;
  };
  e.GetCurrentXPLimit = [] {
    script->calls.push_back("GetCurrentXPLimit");
    return script->xp_limit;
  };
  e.ChangeXPConnectionLimit = [](int32_t limit) {
    script->calls.push_back("ChangeXPConnectionLimit " + Num(limit));
    return script->change_result;
  };
  e.PreShutdown = [] { script->calls.push_back("PreShutdown"); };
  e.Shutdown = [] { script->calls.push_back("Shutdown"); };
  e.Downloader_Initialize = [](const char* torrent, const char* parent, const char* a3, int32_t a4,
                               int32_t a5, int32_t a6, int32_t a7, const char* root, int32_t a9,
                               int32_t a10, const int32_t* list1, int32_t count1,
                               const int32_t* list2, int32_t count2, int32_t a15) {
    script->calls.push_back("Downloader_Initialize");
    script->torrent = torrent;
    script->parent = parent;
    script->root = root;
    script->a3_null = a3 == nullptr;
    script->flags = {a4, a5, a6, a7, a9, a10, a15};
    // The lists are read as far as their lengths say, and at least their first value.
    script->list1.assign(list1, list1 + std::max(count1, 1));
    script->list2.assign(list2, list2 + std::max(count2, 1));
    script->list1_count = count1;
    script->list2_count = count2;
    return script->handle;
  };
  e.Downloader_RemoveAllTracker = [](int32_t h) {
    script->calls.push_back("RemoveAllTracker " + Num(h));
    return 1;
  };
  e.Downloader_AddPeerSource = [](int32_t h, const char* ip, int32_t port) {
    script->calls.push_back("AddPeerSource " + Num(h) + " " + ip + " " + Num(port));
    return 1;
  };
  e.Downloader_Resume = [](int32_t h) {
    script->calls.push_back("Resume " + Num(h));
    return 1;
  };
  e.Downloader_Release = [](int32_t h, int32_t flags) {
    script->calls.push_back("Release " + Num(h) + " " + Num(flags));
    return 1;
  };
  // Every byte of the LP2P_INFO_RECORD_SIZE record must be zero on entry, which proves the caller
  // cleared it. Only the state is then written back.
  e.GetDownloaderInfo = [](int32_t, void* record) {
    const auto* bytes = static_cast<const unsigned char*>(record);
    for (int i = 0; i < LP2P_INFO_RECORD_SIZE; ++i) {
      if (bytes[i] != 0) ADD_FAILURE() << "the info record was not zeroed";
    }
    std::memcpy(record, &script->state, sizeof script->state);
    return 1;
  };
  e.Downloader_GetState = [](int32_t) { return script->state; };
  e.Downloader_GetProgress = [](int32_t) { return script->progress; };
  e.Downloader_GetTotalWanted = [](int32_t) { return static_cast<int64_t>(script->wanted); };
  e.Downloader_GetTotalWantedDone = [](int32_t) {
    return static_cast<int64_t>(script->wanted_done);
  };
  e.Downloader_GetDownloadSpeed = [](int32_t) { return script->speed; };
  e.Downloader_GetPeerNums = [](int32_t, int32_t* a, int32_t* b, int32_t* c, int32_t* d, int32_t* f,
                                int32_t* g) {
    int32_t* out[6] = {a, b, c, d, f, g};
    for (int i = 0; i < 6; ++i) *out[i] = script->peers[i];
    return 1;
  };
  // The caller must offer exactly 1024 bytes. An error of 1024 characters or more fills the buffer
  // with no NUL, so the caller must stop at the returned length.
  e.Downloader_GetLastError = [](int32_t, char* buffer, int32_t* length) {
    EXPECT_EQ(*length, 1024);
    const auto count = std::min<std::size_t>(script->error.size(), 1024);
    std::memcpy(buffer, script->error.data(), count);  // NUL only when there is room
    if (count < 1024) buffer[count] = '\0';
    *length = static_cast<int32_t>(count);
    return 1;
  };
  e.Downloader_GetFileCount = [](int32_t) {
    return static_cast<int32_t>(script->file_progress.size());
  };
  e.Downloader_GetFileProgress = [](int32_t, int32_t i) {
    return script->file_progress[static_cast<std::size_t>(i)];
  };
  // The 1024 bytes are 512 UTF-16 units. For the 603-character path, the contract case writes 511
  // units plus a NUL in unit 511 and reports 512. The overstating case writes 512 units with no
  // NUL and reports 604.
  e.Downloader_GetFilePathName = [](int32_t, int32_t i, uint16_t* buffer, int32_t* length,
                                    int32_t) {
    EXPECT_EQ(*length, 1024);
    const std::string& path = script->file_paths[static_cast<std::size_t>(i)];
    // Never written beyond the *length bytes it was given; a cut path ends in its NUL
    // unless the length is overstated.
    const std::size_t capacity = static_cast<std::size_t>(*length) / 2;
    const std::size_t n = std::min(path.size(), capacity - (script->whole_path_length ? 0 : 1));
    for (std::size_t k = 0; k < n; ++k) buffer[k] = static_cast<unsigned char>(path[k]);
    if (n < capacity) buffer[n] = 0;
    *length = static_cast<int32_t>((script->whole_path_length ? path.size() : n) + 1);
    return 1;
  };
  return e;
}

class P2PTest : public ::testing::Test {
 protected:
  // The script pointer is set before the engine goes in, and the destructor undoes both in
  // reverse, so no test sees another test's engine.
  P2PTest() : engine_(ScriptedEngine()) {
    script = &script_;
    SetEngineForTesting(&engine_);
  }
  ~P2PTest() override {
    SetEngineForTesting(nullptr);
    script = nullptr;
  }

  Script script_;
  LumoraEngine engine_;
};

TEST_F(P2PTest, StartEngineOpensTheFirewallThenStartsWithFixedOptions) {
  testing::Sandbox box;
  script_.xp_limit = 10;
  StartEngine(11443);
  ASSERT_EQ(script_.calls.size(), 8u);
  // The rule is for the executable's base name + ".exe" in the application directory.
  EXPECT_THAT(script_.calls[0],
              ::testing::StartsWith("AddAppToWindowsXPFirewall " + box.Path() + "\\"));
  // The two numbers are the port and one below it.
  EXPECT_THAT(script_.calls[0], ::testing::EndsWith(".exe Lumora SoftWare 11443 11442"));
  script_.calls.erase(script_.calls.begin());
  // The fixed options after the firewall: a limit of 10 raised to 999, an application setting,
  // Startup with 0 reserved, user agent, encryption 1 0, and a cache of 131072 (128 × 1024).
  EXPECT_THAT(script_.calls, ElementsAre("GetCurrentXPLimit", "ChangeXPConnectionLimit 999",
                                         "AddAppSettings LumoraP2P CreateGUID", "Startup 0",
                                         "SetUserAgent Lumora Ferrow", "SetEncryptSetting 1 0",
                                         "SetMaxCacheSize 131072"));
  EXPECT_EQ(script_.protocol, "Lumora");
  // A GUID with braces: 36 characters plus the two braces.
  EXPECT_EQ(script_.instance.size(), 38u);
  EXPECT_EQ(script_.instance.front(), '{');
  EXPECT_EQ(script_.instance.back(), '}');

  unsigned char bytes[20];
  std::memcpy(bytes, &script_.record, sizeof bytes);
  // Twelve zero bytes, a little-endian 32-bit 1 at offset 12, then the port as two little-endian
  // 16-bit fields at 16 and 18.
  const unsigned char expected[20] = {0, 0, 0, 0, 0, 0, 0,    0,    0,    0,
                                      0, 0, 1, 0, 0, 0, 0xB3, 0x2C, 0xB3, 0x2C};
  EXPECT_EQ(std::memcmp(bytes, expected, 20), 0) << "port 11443 = 0x2CB3 in both fields";
}

TEST_F(P2PTest, PortAboveThe16BitSignedRangeStaysInBothFields) {
  // The port -1 as a 16-bit signed value is 65535 when read unsigned, and both fields must keep
  // it.
  StartEngine(static_cast<std::int16_t>(-1));
  EXPECT_EQ(static_cast<std::uint16_t>(script_.record.port), 65535);
  EXPECT_EQ(static_cast<std::uint16_t>(script_.record.port2), 65535);
}

TEST_F(P2PTest, OpenFirewallRaisesOnlyALowConnectionLimit) {
  for (const auto& [limit, raised] : std::vector<std::pair<std::int32_t, bool>>{
           {10, true}, {998, true}, {0, false}, {999, false}, {1000, false}}) {
    script_.calls.clear();
    script_.xp_limit = limit;
    OpenFirewall(6881);
    EXPECT_EQ(script_.calls.back() == "ChangeXPConnectionLimit 999", raised) << limit;
  }
}

// A firewall that refuses the rule, or none at all, and a limit that cannot be raised each
// leave one record; the start-up goes on.
TEST_F(P2PTest, OpenFirewallLogsWhatItCouldNotDo) {
  struct Case {
    std::int32_t firewall, limit, change;
    const char* logged;  // a part of the record, "" for none
  };
  // A limit of 0 makes no change call, so the change result only matters in the last case. A
  // refused rule (0) logs both the rule text and the need for administrator rights, and -1 logs
  // that there is no firewall service.
  for (const Case& c : std::vector<Case>{
           {1, 0, 1, ""},
           {1, 10, 1, ""},
           {0, 0, 1, "Firewall rule \"Lumora SoftWare\" for "},
           {0, 0, 1, "administrator rights"},
           {-1, 0, 1, "no firewall service"},
           {1, 10, 0, "Half-open connection limit 10 not raised to 999"},
       }) {
    testing::Sandbox box;
    script_.calls.clear();
    script_.firewall_result = c.firewall;
    script_.xp_limit = c.limit;
    script_.change_result = c.change;
    OpenFirewall(6881);
    const std::string log = box.ReadFile("Error.Log");
    if (*c.logged == '\0') {
      EXPECT_EQ(log, "") << c.firewall << " " << c.change;
    } else {
      EXPECT_THAT(log, ::testing::HasSubstr(c.logged));
      EXPECT_THAT(log, ::testing::HasSubstr("Path:OpenFirewall"));
    }
  }
}

TEST_F(P2PTest, SetPerformanceAndStopEngine) {
  SetPerformance();
  StopEngine();
  // The factors are 16 MiB, 16 MiB, 100 MiB and 40 MiB in bytes.
  EXPECT_THAT(script_.calls,
              ElementsAre("SetPerformanceFactor 16777216 16777216 104857600 41943040",
                          "PreShutdown", "Shutdown"));
}

TEST_F(P2PTest, SetDownSpeedSendsBytesPerSecond) {
  // Kilobytes per second times 1024, with 0 sent as -1. 2097151 × 1024 = 2147482624 is the largest
  // that fits a signed 32-bit value, and -1 is multiplied like any other value.
  for (const auto& [limit, sent] : std::vector<std::pair<std::int32_t, std::string>>{
           {0, "-1"}, {1, "1024"}, {128, "131072"}, {2097151, "2147482624"}, {-1, "-1024"}}) {
    script_.calls.clear();
    SetDownSpeed(limit);
    EXPECT_THAT(script_.calls, ElementsAre("SetDownloadSpeedLimit " + sent)) << limit;
  }
}

TEST_F(P2PTest, SetDownSpeedOverflowSetsNothing) {
  try {
    // 2097152 × 1024 = 2147483648 is one past the 32-bit maximum, so it fails with kOverflow
    // before the engine is called.
    SetDownSpeed(2097152);
    ADD_FAILURE() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.Number(), kOverflow);
  }
  EXPECT_THAT(script_.calls, IsEmpty());
}

TEST_F(P2PTest, SetLocalLimitLiftsOnlyWhenBothLimitsAreZero) {
  // When both limits are 0 the first argument is sent as 0, whether it was -1 or 5. Otherwise all
  // three pass through unchanged.
  SetLocalLimit(-1, 0, 0);
  SetLocalLimit(5, 0, 0);
  SetLocalLimit(-1, 128, 128);
  SetLocalLimit(-1, 0, 5);
  EXPECT_THAT(script_.calls,
              ElementsAre("SetLocalNetworkLimit 0 0 0", "SetLocalNetworkLimit 0 0 0",
                          "SetLocalNetworkLimit -1 128 128", "SetLocalNetworkLimit -1 0 5"));
}

// The creation argument table: arguments 4-7, 9, 10 and 15 of each mode.
TEST_F(P2PTest, CreationModesPassTheirFlags) {
  struct Mode {
    std::int32_t (*create)(const std::string&, const std::string&);
    std::vector<std::int32_t> flags;
  };
  // Flags in the order a4, a5, a6, a7, a9, a10, a15. a5 is -1 only for a full download, a6 only
  // for a check, a10 is 0 only for a check, and a15 is -1 only for the block mode.
  const Mode modes[] = {{CreateCheckDown, {1, 0, -1, 0, -1, 0, 0}},
                        {CreateNewDown, {1, 0, 0, 0, -1, -1, 0}},
                        {CreateFullDown, {1, -1, 0, 0, -1, -1, 0}}};
  for (const Mode& mode : modes) {
    EXPECT_EQ(mode.create("t.torrent", "CS"), 7);
    EXPECT_EQ(script_.flags, mode.flags);
    EXPECT_TRUE(script_.a3_null);
    // Without a list the engine still gets one readable 0 with a count of 0.
    EXPECT_THAT(script_.list1, ElementsAre(0));
    EXPECT_EQ(script_.list1_count, 0);
    EXPECT_THAT(script_.list2, ElementsAre(0));
    EXPECT_EQ(script_.list2_count, 0);
  }
  EXPECT_EQ(CreateBlockDown("t.torrent", "CS", {2, 5, 9}), 7);
  EXPECT_EQ(script_.flags, (std::vector<std::int32_t>{1, 0, 0, 0, -1, -1, -1}));
  // The block mode hands its pieces over as the first list, with their count.
  EXPECT_THAT(script_.list1, ElementsAre(2, 5, 9));
  EXPECT_EQ(script_.list1_count, 3);
  EXPECT_THAT(script_.list2, ElementsAre(0));
  EXPECT_EQ(script_.list2_count, 0);
}

TEST_F(P2PTest, CreationSplitsTheGameFolderIntoParentAndRootName) {
  platform::SetDriveDirectory('D', "/srv/drive-d");
  const std::string parent = platform::kWindows ? "D:/Games/" : "/srv/drive-d/Games/";
  // With or without the trailing backslash the folder splits into its parent, in native form with
  // forward slashes, and its last component. Off Windows, drive D maps through the drive table set
  // above.
  for (const std::string folder : {"D:\\Games\\CS\\", "D:\\Games\\CS"}) {
    CreateNewDown("D:\\SyncTemp\\7.torrent", folder);
    EXPECT_EQ(script_.parent, parent) << folder;
    EXPECT_EQ(script_.root, "CS") << folder;
    EXPECT_EQ(script_.torrent,
              platform::kWindows ? "D:/SyncTemp/7.torrent" : "/srv/drive-d/SyncTemp/7.torrent");
  }
  // A folder with no backslash is all root, and its parent is empty.
  CreateFullDown("D:\\SyncTemp\\7.torrent", "CS");
  EXPECT_EQ(script_.parent, "");
  EXPECT_EQ(script_.root, "CS");
  // The drive table is reset here. Only EXPECTs come before it, so it runs even when one of them
  // fails.
  platform::ResetDriveTable();
}

TEST_F(P2PTest, CreationFailureGivesZero) {
  script_.handle = 0;
  EXPECT_EQ(CreateNewDown("t.torrent", "D:\\Games\\CS"), 0);
  // With no engine installed, the creator loads the library, which the sandbox lacks. It returns 0
  // instead of letting that failure out.
  SetEngineForTesting(nullptr);  // the library, absent from a sandbox
  testing::Sandbox box;
  EXPECT_EQ(CreateFullDown("t.torrent", "D:\\Games\\CS"), 0);
  SetEngineForTesting(&engine_);
}

TEST_F(P2PTest, HandleOperationsAndTheirGuards) {
  // An empty address, a handle of 0 or below, or a port of 0 or below each skip the engine call.
  // ReleaseDown zeroes the caller's handle, so the second release does nothing and only one
  // Release, with flags 0, is recorded.
  RemoveTrackers(7);
  ResumeDown(7);
  AddPeer(7, "10.0.0.1", 11401);
  AddPeer(7, "", 11401);
  AddPeer(0, "10.0.0.1", 11401);
  AddPeer(-3, "10.0.0.1", 11401);
  AddPeer(7, "10.0.0.1", 0);
  AddPeer(7, "10.0.0.1", -5);
  RemoveTrackers(0);
  ResumeDown(0);
  std::int32_t handle = 7;
  ReleaseDown(handle);
  EXPECT_EQ(handle, 0);
  ReleaseDown(handle);
  EXPECT_THAT(script_.calls, ElementsAre("RemoveAllTracker 7", "Resume 7",
                                         "AddPeerSource 7 10.0.0.1 11401", "Release 7 0"));
}

TEST_F(P2PTest, StateAndPercentTexts) {
  // Handle 0 gives "0" without asking the engine.
  EXPECT_EQ(GetDownState(0), "0");
  script_.state = 8;
  EXPECT_EQ(GetDownState(7), "8");
  // The percent is cut, not rounded: 99.999 gives "99".
  for (const auto& [progress, text] : std::vector<std::pair<float, std::string>>{
           {0.0f, "0"}, {45.9f, "45"}, {99.999f, "99"}, {100.0f, "100"}}) {
    script_.progress = progress;
    EXPECT_EQ(GetPercent(7), text) << progress;
  }
}

TEST_F(P2PTest, SpeedInWholeKilobytes) {
  // Bytes per second divided by 1024 and cut: 2047 gives "1", and a negative speed gives "0".
  for (const auto& [speed, text] : std::vector<std::pair<std::int32_t, std::string>>{
           {0, "0"}, {1023, "0"}, {1024, "1"}, {2047, "1"}, {2048, "2"}, {-5, "0"}}) {
    script_.speed = speed;
    EXPECT_EQ(GetSpeed(7), text) << speed;
  }
}

TEST_F(P2PTest, SizesInMegabytes) {
  // The total always has two decimals, 1234.567 MB giving "1234.57". The done size rounds to two
  // decimals and drops trailing zeros: 12.5 MB gives "12.5", 2 MB + 10000 bytes (2.0095) gives
  // "2.01", and the extra byte keeps 0.07 from landing just below it. In state 2 the done size is
  // "0".
  script_.wanted = static_cast<std::int64_t>(1234.567 * 1048576);
  EXPECT_EQ(GetTotalSize(7), "1234.57");
  script_.wanted = 0;
  EXPECT_EQ(GetTotalSize(7), "0.00");

  EXPECT_EQ(GetDoneSize(0), "0");
  for (const auto& [done, text] : std::vector<std::pair<std::int64_t, std::string>>{
           {12 * 1048576 + 524288, "12.5"},
           {3 * 1048576, "3"},
           {static_cast<std::int64_t>(0.07 * 1048576) + 1, "0.07"},
           {0, "0"},
           {1048576 * 2 + 10000, "2.01"}}) {
    script_.wanted_done = done;
    EXPECT_EQ(GetDoneSize(7), text) << done;
  }
  script_.state = 2;
  EXPECT_EQ(GetDoneSize(7), "0");
}

TEST(FormatLeftTimeTest, Table) {
  // Seconds are rounded half to even: 2.5 gives 2 and 3.5 gives 4. Hours do not wrap, so 172800
  // gives 48:00:00. Anything that rounds past 359999, as 359999.5 does to 360000, and any
  // negative, NaN or infinite value gives dashes.
  const std::vector<std::pair<double, std::string>> cases = {
      {0, "00:00:00"},        {307, "00:05:07"},      {2.5, "00:00:02"},       {3.5, "00:00:04"},
      {59.9999, "00:01:00"},  {3599.5, "01:00:00"},   {86400 * 2, "48:00:00"}, {359999, "99:59:59"},
      {359999.4, "99:59:59"}, {359999.5, "--:--:--"}, {360000, "--:--:--"},    {1e12, "--:--:--"},
      {-1, "--:--:--"},       {NAN, "--:--:--"},      {INFINITY, "--:--:--"}};
  for (const auto& [seconds, text] : cases) EXPECT_EQ(FormatLeftTime(seconds), text) << seconds;
}

TEST_F(P2PTest, DownInfoOfATransferringDownloader) {
  script_.progress = 25.0f;
  script_.wanted = 100 * 1048576;
  script_.wanted_done = 25 * 1048576;
  script_.speed = 1024 * 1024;
  script_.peers[0] = 3;
  script_.peers[1] = 1;
  script_.peers[2] = 12;
  const DownInfo info = GetDownInfo(7);
  EXPECT_EQ(info.DonePercent, "25");
  EXPECT_EQ(info.TotalSize, "100.00");
  EXPECT_EQ(info.LeftSize, "75.00");
  EXPECT_EQ(info.Speed, "1024");
  // 25 of 100 MiB are done, leaving 75.00. 1048576 B/s is 1024 KB/s, and 75 MiB at 1 MiB/s is 75
  // s.
  EXPECT_EQ(info.LeftTime, "00:01:15");  // 75 MB at 1024 KB/s
  EXPECT_EQ(info.Peers, "3(12)");
}

TEST_F(P2PTest, DownInfoWithoutSpeedOrProgress) {
  script_.wanted = 100 * 1048576;
  script_.wanted_done = 25 * 1048576;
  // 1023 B/s is 0 whole KB/s, so there is no remaining time rather than a division by zero.
  script_.speed = 1023;  // below 1 KB/s: no remaining time
  EXPECT_EQ(GetDownInfo(7).LeftTime, "--:--:--");

  script_.speed = 4096;
  script_.state = 2;  // still checking: nothing counts as done
  const DownInfo checking = GetDownInfo(7);
  EXPECT_EQ(checking.LeftSize, checking.TotalSize);
  EXPECT_EQ(checking.LeftTime, "--:--:--");
}

TEST_F(P2PTest, DownInfoOfCompleteAndNoDownloader) {
  script_.progress = 100.0f;
  script_.wanted = 5;
  // At 100 percent only the percent is filled. A handle of 0 leaves every field empty.
  const DownInfo complete = GetDownInfo(7);
  EXPECT_EQ(complete.DonePercent, "100");
  EXPECT_EQ(
      complete.Speed + complete.LeftTime + complete.TotalSize + complete.LeftSize + complete.Peers,
      "");
  const DownInfo none = GetDownInfo(0);
  EXPECT_EQ(
      none.DonePercent + none.Speed + none.LeftTime + none.TotalSize + none.LeftSize + none.Peers,
      "");
  EXPECT_THAT(script_.calls, IsEmpty());
}

TEST_F(P2PTest, ErrorTextIsCutAtItsNul) {
  script_.error = "file error: Not a directory";
  EXPECT_EQ(GetErrorText(7), "file error: Not a directory");
  // The length, not a NUL, ends the 1024-character text.
  script_.error = std::string(1024, 'x');  // a full buffer without NUL
  EXPECT_EQ(GetErrorText(7), std::string(1024, 'x'));
  EXPECT_EQ(GetErrorText(0), "");
}

// A path longer than the buffer (512 UTF-16 units) comes cut by the engine, its NUL in the
// last unit; a length that claims more than the buffer holds is read no further than it.
TEST_F(P2PTest, FileNameIsThePathBelowTheGameFolder) {
  // The path's first component is dropped, and a path that is only "CS" is kept as it is. The
  // 603-character path comes back as 511 units minus "CS\\", which is 508. When the engine
  // overstates the length, reading stops at the 512-unit buffer, giving 509.
  script_.file_paths = {"CS\\data\\a.dat", "CS", "CS\\" + std::string(600, 'n')};
  EXPECT_EQ(GetFileName(7, 0), "data\\a.dat");
  EXPECT_EQ(GetFileName(7, 1), "CS");
  EXPECT_EQ(GetFileName(7, 2), std::string(511 - 3, 'n'));
  script_.whole_path_length = true;
  EXPECT_EQ(GetFileName(7, 2), std::string(512 - 3, 'n'));
  EXPECT_EQ(GetFileName(7, 0), "data\\a.dat");
  EXPECT_EQ(GetFileName(0, 0), "");
}

TEST_F(P2PTest, SaveFileProgressWritesUnfinishedFiles) {
  testing::Sandbox box;
  const std::string file = box.PathOf("7 DownPro.txt");
  script_.file_paths = {"CS\\data\\a.dat", "CS\\b.dat", "CS\\c.dat", "CS\\d.dat"};
  script_.file_progress = {0.455f, 1.0f, 0.0f, 1.0f / 3.0f};
  SaveFileProgress(7, file);
  // Only files below 1.0 are written, each under its engine index, so the finished file 1 leaves a
  // gap. Each entry is the path below the game folder, three spaces and the progress × 100: 0.455
  // gives 45.5%, 0 gives 0% and 1/3 gives 33.33334%.
  EXPECT_EQ(ReadIni(file, "FileList", "0"), "data\\a.dat   45.5%");
  EXPECT_EQ(ReadIni(file, "FileList", "1"), "");
  EXPECT_EQ(ReadIni(file, "FileList", "2"), "c.dat   0%");
  EXPECT_EQ(ReadIni(file, "FileList", "3"), "d.dat   33.33334%");
}

TEST_F(P2PTest, SaveFileProgressOfACompleteDownloaderWritesNothing) {
  testing::Sandbox box;
  script_.file_paths = {"CS\\a", "CS\\b"};
  script_.file_progress = {1.0f, 1.0f};
  SaveFileProgress(7, box.PathOf("7 DownPro.txt"));
  // When every file is finished no entry is written, and the file is not even created.
  EXPECT_FALSE(FileExists(box.PathOf("7 DownPro.txt")));
}

}  // namespace
}  // namespace ferrow::client
