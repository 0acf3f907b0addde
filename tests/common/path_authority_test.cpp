#include "common/path_authority.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "common/app_helpers.h"
#include "platform/config.h"
#include "platform/fs.h"
#include "platform/system_folders.h"
#include "platform/text.h"
#include "tests/support/sandbox.h"

namespace ferrow {
namespace {

namespace fs = std::filesystem;

class GameFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sandbox is the application directory; the game drive is a folder beside it.
    platform::SetDriveDirectory('G', drive_.NativePath());
    SetAppPathForTesting(app_.Path());
  }
  void TearDown() override {
    platform::ResetDriveTable();
    SetAppPathForTesting("");
  }
  // A game folder's text on the game drive (Windows: the drive's own folder).
  std::string OnDrive(const std::string& relative) const {
    return platform::kWindows ? drive_.PathOf(relative) : "G:\\" + relative;
  }

  testing::Sandbox drive_;
  testing::Sandbox app_;
};

TEST_F(GameFolderTest, AcceptsFoldersBelowADriveRootOnly) {
  const GameFolderCheck ok = CheckGameFolder(OnDrive("Games\\Starfall\\"));
  ASSERT_TRUE(ok) << ok.reason;
  EXPECT_EQ(*ok.folder, OnDrive("Games\\Starfall"));
  EXPECT_TRUE(CheckGameFolder(OnDrive("Missing\\Not Yet")));  // created by its first sync

  const std::string app = AppPath();
  const std::string app_parent = app.substr(0, app.rfind('\\'));
  const struct {
    std::string text;
    const char* reason;
  } refused[] = {
      {"G:\\", "drive root"},
      {"G:\\\\", "drive root"},
      {"\\\\127.0.0.1\\C$\\Ferrow", "not on a local drive"},
      {"G:\\Games\\x/..", "component of dots and spaces"},
      {app, "the application directory or one of its parents"},
      {app + "\\", "the application directory or one of its parents"},
      {app_parent, "the application directory or one of its parents"},
  };
  for (const auto& r : refused) {
    const GameFolderCheck check = CheckGameFolder(r.text);
    EXPECT_FALSE(check) << r.text;
    EXPECT_NE(check.reason.find(r.reason), std::string::npos) << r.text << ": " << check.reason;
  }
}

TEST_F(GameFolderTest, TheApplicationDirectoryCannotBeDisguised) {
  // Another spelling of the application directory: letter case (Windows), a link to it.
  std::vector<std::string> disguises;
  std::string upper = AppPath();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (platform::kWindows) disguises.push_back(upper);
  if (!platform::kWindows) {
    fs::create_directory_symlink(app_.NativePath(), drive_.NativeOf("to-app"));
    fs::create_directory_symlink(fs::path(app_.NativePath()).parent_path(),
                                 drive_.NativeOf("to-parent"));
    // The link itself is refused as a link; what it names is the application directory.
    EXPECT_TRUE(platform::IsSameOrAbove(OnDrive("to-app"), AppPath()));
    EXPECT_TRUE(platform::IsSameOrAbove(OnDrive("to-parent"), AppPath()));
    disguises.push_back(OnDrive("to-app"));
    disguises.push_back(OnDrive("to-parent"));
  }
  for (const std::string& disguise : disguises) {
    EXPECT_FALSE(CheckGameFolder(disguise)) << disguise;
  }
  EXPECT_FALSE(platform::IsSameOrAbove(app_.PathOf("Games"), AppPath()));  // below it
}

TEST_F(GameFolderTest, FoldersReachedThroughALinkAreRefused) {
  if (platform::kWindows) GTEST_SKIP() << "symbolic links need a privilege on Windows";
  drive_.WriteFile("Elsewhere\\Documents\\letter.doc", "mine");
  fs::create_directory_symlink(drive_.NativeOf("Elsewhere"), drive_.NativeOf("Games"));
  fs::create_directory_symlink(drive_.NativeOf("Elsewhere\\Documents"),
                               drive_.NativeOf("Elsewhere\\Game"));
  for (const char* folder : {"Games\\Documents", "Elsewhere\\Game", "Games\\Missing"}) {
    const GameFolderCheck check = CheckGameFolder(OnDrive(folder));
    EXPECT_FALSE(check) << folder;
    EXPECT_NE(check.reason.find("reached through a link"), std::string::npos) << check.reason;
  }
}

// GAMEROOTS narrows the game folders to those below its folders, compared as the system
// resolves them; a list with any entry that does not parse lets no game folder pass.
TEST_F(GameFolderTest, GameRootsAdmitOnlyFoldersBelowThem) {
  drive_.WriteFile("Games\\Starfall\\game.exe", "x");
  drive_.WriteFile("Other\\letter.doc", "mine");
  drive_.WriteFile("GamesX\\letter.doc", "mine");
  // The same folder spelled otherwise: a link to it (Linux), other letters (Windows).
  std::string games_otherwise = OnDrive("GAMES");
  if (!platform::kWindows) {
    fs::create_directory_symlink(drive_.NativeOf("Games"), app_.NativeOf("games-link"));
    games_otherwise = app_.PathOf("games-link");
  }
  const struct {
    std::string roots;
    std::string folder;
    const char* refused;  // nullptr: accepted
  } cases[] = {
      {"", "Games\\Starfall", nullptr},
      {" ; ", "Other", nullptr},
      {OnDrive("Games"), "Games\\Starfall", nullptr},
      {OnDrive("Games") + "\\", "Games\\Starfall", nullptr},
      {OnDrive("Games"), "Games\\New\\Not Made Yet", nullptr},
      {"H:\\Games ; " + OnDrive("Games") + " ;", "Games\\Starfall", nullptr},
      {OnDrive(""), "Other", nullptr},
      {games_otherwise, "Games\\Starfall", nullptr},
      {OnDrive("Games"), "Games", "not below a folder of GAMEROOTS"},
      {OnDrive("Games"), "Other", "not below a folder of GAMEROOTS"},
      {OnDrive("Games"), "GamesX", "not below a folder of GAMEROOTS"},
      {OnDrive("Games\\Starfall"), "Games", "not below a folder of GAMEROOTS"},
      {"H:\\Games", "Games\\Starfall", "not below a folder of GAMEROOTS"},
      {OnDrive("Games") + ";\\\\server\\share\\Games", "Games\\Starfall",
       "GAMEROOTS in CONFIG.INI refused: \"\\\\server\\share\\Games\": not on a local drive"},
      {OnDrive("Games") + ";" + OnDrive("x/.."), "Games\\Starfall",
       "GAMEROOTS in CONFIG.INI refused"},
      {OnDrive("Games") + ";Games", "Games\\Starfall", "GAMEROOTS in CONFIG.INI refused"},
  };
  for (const auto& c : cases) {
    app_.WriteFile("CONFIG.INI", "[SYSTEM]\r\nGAMEROOTS=" + c.roots + "\r\n");
    const GameFolderCheck check = CheckGameFolder(OnDrive(c.folder));
    EXPECT_EQ(check.folder.has_value(), c.refused == nullptr) << c.roots << " | " << c.folder;
    if (c.refused != nullptr) {
      EXPECT_NE(check.reason.find(c.refused), std::string::npos) << c.roots << ": " << check.reason;
    }
  }
}

// The folders the system needs and their parents are never game folders, however spelled;
// folders below them are (a game may live in Program Files).
TEST_F(GameFolderTest, FoldersTheSystemNeedsAreRefused) {
  const std::vector<std::string> needed = platform::SystemFolders();
  ASSERT_FALSE(needed.empty());
  struct Case {
    std::string folder;
    bool refused;
  };
  std::vector<Case> cases;
  for (const std::string& folder : needed) {
    const std::optional<WindowsPath> path = WindowsPath::Parse(folder);
    ASSERT_TRUE(path) << folder;
    if (path->components().empty()) continue;  // a root: never a game folder anyway
    cases.push_back({folder, true});
    std::string upper = folder;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (platform::kWindows) cases.push_back({upper, true});
    if (path->components().size() > 1) cases.push_back({path->Prefix(1), true});
    cases.push_back({path->Text() + "\\Ferrow Test Game Not Made", false});
  }
  if (platform::kWindows) {
    EXPECT_NE(std::find_if(needed.begin(), needed.end(),
                           [](const std::string& f) {
                             return platform::UpperCase(f).ends_with("\\WINDOWS");
                           }),
              needed.end());
  } else {
    // A drive mapped to the file system's root, and one that reaches it by "..": the
    // folders are compared by identity, not by their text.
    platform::SetDriveDirectory('R', "/");
    platform::SetDriveDirectory('S', "/usr/..");
    for (const char* folder : {"R:\\etc", "R:\\usr", "R:\\home", "R:\\var", "R:\\root", "R:\\boot",
                               "S:\\etc", "S:\\usr", "\\ETC"}) {
      cases.push_back({folder, true});
    }
  }
  for (const Case& c : cases) {
    const GameFolderCheck check = CheckGameFolder(c.folder);
    EXPECT_EQ(!check, c.refused) << c.folder << ": " << check.reason;
    // (The test's application directory may lie in a profile: that rule is asked first.)
    if (c.refused && !platform::IsSameOrAbove(c.folder, AppPath())) {
      EXPECT_NE(check.reason.find("a folder the system needs or one of its parents"),
                std::string::npos)
          << c.folder << ": " << check.reason;
    }
  }
}

}  // namespace
}  // namespace ferrow
