#include "client/folders/read_date3.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "client/folders/file_helpers.h"
#include "common/app_helpers.h"
#include "common/failure.h"
#include "platform/config.h"
#include "platform/event_loop.h"
#include "protocol/packet_codec.h"
#include "tests/lab/game_fixture.h"

namespace ferrow::client {
namespace {

using testing::GameFixture;

constexpr std::int32_t kId = 5;

// A scenario: what the server's package holds, what the client's folder holds, the keep
// lists; then which of the client's paths must be left and which must be gone.
struct Scenario {
  const char* name;
  std::vector<std::string> server;  // files ("\" at the end: an empty folder)
  std::vector<std::string> client;
  std::string kill_dir;   // "\NoKillDir.dat", CR LF lines; empty: no file
  std::string kill_file;  // "\NoKillFile.dat"
  std::vector<std::string> left;
  std::vector<std::string> gone;
};

void Lay(GameFixture& game, const Scenario& s) {
  for (const std::string& path : s.server) {
    if (path.back() == '\\') {
      game.ServerFolder(path);
    } else {
      game.Server(path, "content of " + path);
    }
  }
  for (const std::string& path : s.client) {
    if (path.back() == '\\') {
      game.ClientFolder(path);
    } else {
      game.Client(path, "local " + path);
    }
  }
  if (!s.kill_dir.empty()) game.Box().WriteFile("NoKillDir.dat", s.kill_dir);
  if (!s.kill_file.empty()) game.Box().WriteFile("NoKillFile.dat", s.kill_file);
}

TEST(ReadDate3, KeepsWhatThePackageAndTheKeepListsName) {
  const std::vector<Scenario> scenarios = {
      {"listed files kept whatever their case, with their folders",
       {"Bin\\Game.exe", "Data\\Sub\\a.pak", "readme.txt"},
       {"BIN\\game.EXE", "data\\SUB\\A.pak", "README.TXT", "Data\\extra.tmp", "Data\\Old\\x.bin",
        "junk.log", "Logs\\"},
       "",
       "",
       {"BIN\\game.EXE", "data\\SUB\\A.pak", "README.TXT"},
       {"Data\\extra.tmp", "Data\\Old", "junk.log", "Logs"}},
      {"all files in one subfolder: it and the game folder stay",
       {"Core\\a.dat"},
       {"Core\\a.dat", "Core\\b.dat", "stray.txt"},
       "",
       "",
       {"Core\\a.dat", ""},
       {"Core\\b.dat", "stray.txt"}},
      {"keep file list",
       {"a.dat"},
       {"a.dat", "config.ini", "Save\\slot1.sav", "other.ini", "Keep\\", "Lost\\"},
       "",
       "CONFIG.INI\r\nsave\\slot1.sav\r\nkeep\\\r\n",
       {"config.ini", "Save\\slot1.sav", "Keep"},
       {"other.ini", "Lost"}},
      {"whole-keep folder keeps everything below it and its parents",
       {"a.dat"},
       {"User\\SAVE\\x.sav", "User\\SAVE\\Deep\\y.sav", "User\\other.txt"},
       "user\\save\\*.*\r\n*.*\r\n",
       "",
       {"User\\SAVE\\x.sav", "User\\SAVE\\Deep\\y.sav", ""},
       {"User\\other.txt"}},
      {"keep folder stays, its unlisted files go",
       {"a.dat"},
       {"a.dat", "Save\\x.sav", "Save\\Inner\\y.sav", "Gone\\Kept\\z.sav"},
       "SAVE\r\ngone\\kept\\\r\n",
       "",
       {"Save", "a.dat"},
       {"Save\\x.sav", "Save\\Inner", "Gone"}},
      {"nothing kept: the whole game folder goes",
       {"a.dat", "Sub\\b.dat"},
       {"x.dat", "Sub\\y.dat"},
       "",
       "",
       {},
       {""}},
      {"empty folders of the package are created and kept beside the keep lists",
       {"a.dat", "Empty\\", "Cache\\Deep\\"},
       {"a.dat", "Tmp\\t.tmp"},
       "cache\\deep\r\nSave\\*.*\r\n",
       "\r\n",
       {"Empty", "Cache\\Deep", "a.dat"},
       {"Tmp"}},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    GameFixture game;
    Lay(game, s);
    game.Publish(kId);
    ReadDate3(kId, game.Game() + "\\", game.Figures());
    for (const std::string& path : s.left) {
      EXPECT_TRUE(platform::PathExists(path.empty() ? game.Game() : game.GameFile(path))) << path;
    }
    for (const std::string& path : s.gone) {
      EXPECT_FALSE(platform::PathExists(path.empty() ? game.Game() : game.GameFile(path))) << path;
    }
    EXPECT_TRUE(game.ErrorRecords().empty());
  }
}

TEST(ReadDate3, GivesListedFilesTheIndexTime) {
  GameFixture game;
  game.Both("a.dat", "same");
  game.Publish(kId);
  SetFileTimes(game.GameFile("a.dat"), "99*30000000");
  bool served = false;  // events are handled while the clean-up runs
  platform::EventLoop::Current().Post([&] { served = true; });
  ReadDate3(kId, game.Game(), game.Figures());
  EXPECT_TRUE(served);
  std::uint64_t size = 0;
  std::string time;
  GetFileInfo(game.GameFile("a.dat"), size, time);
  EXPECT_EQ(time, FileTimeText(testing::kSyncedTime));
}

// Writes the server's index as this text, packed, with `cut_by` bytes cut off its end.
void WriteRawIndex(GameFixture& game, const std::string& text, std::size_t cut_by = 0) {
  protocol::Bytes bytes = protocol::UTF8Encode(text);
  ASSERT_TRUE(protocol::CompressPacket(bytes));
  bytes.resize(bytes.size() - cut_by);
  game.Box().WriteFile("SyncTemp\\" + std::to_string(kId) + ".idx",
                       std::string(bytes.begin(), bytes.end()));
}

TEST(ReadDate3, StopsBeforeAnyDeletion) {
  struct Case {
    const char* name;
    std::string index;  // empty: no index file at all
    std::string kill_dir;
    bool restored;  // times set and empty folders created before the stop
    std::int32_t torrent_files = 1;
    std::size_t cut_by = 0;  // bytes cut off the packed index's end
  };
  const std::string dir = "[EMPTYDIR]\r\nEMPDIR=Made\r\n";
  const std::string two = "[FILELIST]\r\n1=a.dat|4|99*30000000|t\r\n2=b.dat|4|99*30000000|t\r\n";
  const std::vector<Case> cases = {
      {"no index", "", "", false},
      {"no FILELIST", "[BIGFILELIST]\r\n" + dir, "", false},
      {"case twins", "[FILELIST]\r\n1=a.dat|4|99*30000000|t\r\n2=A.DAT|4|99*30000000|t\r\n" + dir,
       "", true, 2},
      {"repeated keep folder", "[FILELIST]\r\n1=a.dat|4|99*30000000|t\r\n" + dir,
       "save\r\nSAVE\\\r\n", true},
      {"repeated keep folder, spelt another way", "[FILELIST]\r\n1=a.dat|4|99*30000000|t\r\n" + dir,
       "save\r\n /Save/ \r\n", true},
      {"keep list that is no text", "[FILELIST]\r\n1=a.dat|4|99*30000000|t\r\n" + dir,
       "\xFF\xFE"
       "a",
       true},
      {"parent component", "[FILELIST]\r\n1=a.dat|4|99*30000000|t\r\n2=..\\x|4|1*1|t\r\n" + dir, "",
       false, 2},
      {"parent by slash",
       "[FILELIST]\r\n1=a.dat|4|99*30000000|t\r\n2=Sub/../../x|4|1*1|t\r\n" + dir, "", false, 2},
      {"absolute", "[FILELIST]\r\n1=a.dat|4|99*30000000|t\r\n2=\\x|4|1*1|t\r\n" + dir, "", false,
       2},
      {"drive in EMPDIR", "[FILELIST]\r\n1=a.dat|4|99*30000000|t\r\n[EMPTYDIR]\r\nEMPDIR=D:\\x\r\n",
       "", false},
      // An index that names fewer files than the torrent holds (stale, or cut at a line)
      // would have the files it misses deleted.
      {"short FILELIST", two + dir, "", false, 3},
      // All its text unpacks, but the stream's end is missing: it cannot be trusted.
      {"index cut short", two + dir, "", false, 2, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GameFixture game;
    game.Client("a.dat", "data");
    game.Client("b.dat", "data");
    game.Client("extra.txt", "not listed");
    game.Client("LumoraPkg.idx", "the last sync's index");
    if (!c.index.empty()) WriteRawIndex(game, c.index, c.cut_by);
    if (!c.kill_dir.empty()) game.Box().WriteFile("NoKillDir.dat", c.kill_dir);
    const TorrentFigures figures{c.torrent_files, 1, 16384};
    EXPECT_FALSE(ReadDate3(kId, game.Game(), [&](const std::string&) { return figures; }));
    EXPECT_TRUE(game.Exists("extra.txt"));
    EXPECT_TRUE(game.Exists("b.dat"));
    // The next sync checks the folder fully.
    EXPECT_FALSE(game.Exists("LumoraPkg.idx"));
    std::uint64_t size = 0;
    std::string time;
    GetFileInfo(game.GameFile("a.dat"), size, time);
    EXPECT_EQ(time == "99*30000000", c.restored);
    EXPECT_EQ(game.Exists("Made"), c.restored);
    const auto records = game.ErrorRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NE(records[0].find("Path:ReadDate3"), std::string::npos) << records[0];
  }
}

TEST(ReadDate3, RefusesRootsAndTheApplicationsFolders) {
  GameFixture game;
  game.Server("a.dat", "a");
  game.Publish(kId);
  game.Box().WriteFile("Games\\stray.txt", "x");
  ReadDate3(kId, game.Box().Path(), game.Figures());       // holds the application directory
  ReadDate3(kId, game.Game() + "\\..\\", game.Figures());  // the parent by a ".." component
  EXPECT_TRUE(platform::PathExists(game.Box().PathOf("Games\\stray.txt")));
  EXPECT_TRUE(platform::PathExists(game.Box().PathOf("SyncTemp")));
  // One record each, or one for both within the same second (a later one replaces it).
  const auto records = game.ErrorRecords();
  ASSERT_FALSE(records.empty());
  for (const std::string& record : records) {
    EXPECT_NE(record.find("Path:ReadDate3"), std::string::npos) << record;
  }
}

TEST(ReadDate3, RemovesLinksWithoutFollowingThem) {
  if (platform::kWindows) GTEST_SKIP() << "symbolic links need a privilege on Windows";
  namespace fs = std::filesystem;
  GameFixture game;
  game.Server("a.dat", "a");
  game.Client("a.dat", "a");
  game.Box().WriteFile("Outside\\precious.txt", "keep me");
  game.Client("Sub\\x.txt", "x");
  fs::create_directory_symlink(game.Box().NativeOf("Outside"),
                               game.Box().NativeOf("Games\\Game\\link"));
  fs::create_directory_symlink(game.Box().NativeOf("Outside"),
                               game.Box().NativeOf("Games\\Game\\Sub\\inner"));
  fs::create_symlink(game.Box().NativeOf("Outside\\precious.txt"),
                     game.Box().NativeOf("Games\\Game\\file-link"));
  game.Publish(kId);
  ReadDate3(kId, game.Game(), game.Figures());
  EXPECT_FALSE(fs::is_symlink(game.Box().NativeOf("Games\\Game\\link")));
  EXPECT_FALSE(fs::is_symlink(game.Box().NativeOf("Games\\Game\\file-link")));
  EXPECT_FALSE(game.Exists("Sub"));
  EXPECT_EQ(game.Box().ReadFile("Outside\\precious.txt"), "keep me");
  EXPECT_TRUE(game.Exists("a.dat"));
}

// A subfolder swapped for a link while the clean-up handles events, at each of its turns:
// nothing outside the game folder is ever touched.
TEST(ReadDate3, SubfolderSwappedForALinkDuringTheWalk) {
  if (platform::kWindows) GTEST_SKIP() << "symbolic links need a privilege on Windows";
  namespace fs = std::filesystem;
  for (int turn = 1; turn <= 8; ++turn) {
    SCOPED_TRACE("swapped at turn " + std::to_string(turn));
    GameFixture game;
    game.Both("a.dat", "a");
    game.Client("Sub\\x.txt", "x");
    game.Client("Sub\\Deeper\\y.txt", "y");
    game.Box().WriteFile("Outside\\precious.txt", "keep me");
    game.Box().WriteFile("Outside\\Deeper\\y.txt", "mine");
    game.Publish(kId);
    int left = turn;
    std::function<void()> countdown = [&] {
      if (--left > 0) {
        platform::EventLoop::Current().Post(countdown);
        return;
      }
      std::error_code error;  // the clean-up may have removed Sub already
      fs::rename(game.Box().NativeOf("Games\\Game\\Sub"), game.Box().NativeOf("Sub-moved"), error);
      if (!error) {
        fs::create_directory_symlink(game.Box().NativeOf("Outside"),
                                     game.Box().NativeOf("Games\\Game\\Sub"));
      }
    };
    platform::EventLoop::Current().Post(countdown);
    ReadDate3(kId, game.Game(), game.Figures());
    while (left > 0) platform::EventLoop::Current().ProcessPending();  // none may outlive `left`
    EXPECT_EQ(game.Box().ReadFile("Outside\\precious.txt"), "keep me");
    EXPECT_EQ(game.Box().ReadFile("Outside\\Deeper\\y.txt"), "mine");
    EXPECT_TRUE(game.Exists("a.dat"));
  }
}

TEST(ScanFolder, ExtrasInWalkOrderAndDuplicateRules) {
  GameFixture game;
  game.Client("keep.dat", "k");
  game.Client("b.tmp", "b");
  game.Client("A\\B\\c.tmp", "c");
  std::vector<std::string> folders, files;
  ScanFolder(game.Game(), {"KEEP.DAT"}, {}, {}, folders, files);
  const std::string g = game.Game() + "\\";
  EXPECT_EQ(folders, (std::vector<std::string>{g + "A\\", g + "A\\B\\"}));
  EXPECT_EQ(files, (std::vector<std::string>{g + "b.tmp", g + "A\\B\\c.tmp"}));
  EXPECT_THROW(ScanFolder(game.Game(), {"a", "A"}, {}, {}, folders, files), Failure);
  EXPECT_THROW(ScanFolder(game.Game(), {"a"}, {}, {"", ""}, folders, files), Failure);
  EXPECT_THROW(ScanFolder(game.Game(), {"a"}, {}, {"x\\*.*", "X\\*.*"}, folders, files), Failure);
  // Keep-file lines may repeat, and one folder may be named by both kinds of keep-folder
  // line: each line keeps what it names, and the rest is given as before.
  game.Client("k", "k");
  game.Client("x\\y.tmp", "y");
  ScanFolder(game.Game(), {"a"}, {"k", "k", ""}, {"x", "x\\*.*"}, folders, files);
  EXPECT_EQ(folders, (std::vector<std::string>{g + "A\\", g + "A\\B\\"}));
  std::sort(files.begin(), files.end());  // the root's files come in the listing's order
  EXPECT_EQ(files, (std::vector<std::string>{g + "A\\B\\c.tmp", g + "b.tmp", g + "keep.dat"}));
}

}  // namespace
}  // namespace ferrow::client
