#include "common/path_authority.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "common/app_helpers.h"
#include "platform/config.h"
#include "platform/fs.h"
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

}  // namespace
}  // namespace ferrow
