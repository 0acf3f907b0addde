#include "platform/beneath.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/config.h"
#include "platform/file_ops.h"
#include "platform/fs.h"
#include "tests/support/sandbox.h"

namespace ferrow::platform {
namespace {

namespace fs = std::filesystem;

constexpr FileTime kTime = 133500000000000000;  // 2024-01-20

TEST(Beneath, WorksOnWhatLiesBelowTheFolder) {
  testing::Sandbox box;
  box.WriteFile("game\\a.dat", "abcdef");
  box.WriteFile("game\\sub\\deep\\b.dat", "b");
  const auto game = Beneath::Open(box.PathOf("game"));
  ASSERT_TRUE(game);

  std::vector<FolderEntry> entries;
  ASSERT_TRUE(game->List("", entries));
  EXPECT_EQ(entries.size(), 2u);
  ASSERT_TRUE(game->List("sub/deep", entries));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "b.dat");

  EXPECT_TRUE(game->SetLength("a.dat", 3));
  EXPECT_EQ(box.ReadFile("game\\a.dat"), "abc");
  EXPECT_FALSE(game->SetLength("new\\empty.dat", 0));  // its folder is missing
  EXPECT_TRUE(game->MakeFolders("new\\inner"));
  EXPECT_TRUE(game->SetLength("new\\empty.dat", 0));
  EXPECT_TRUE(PathExists(box.PathOf("game\\new\\empty.dat")));
  EXPECT_TRUE(game->SetTimes("a.dat", kTime));
  EXPECT_EQ(QueryFileFacts(box.PathOf("game\\a.dat"))->last_write, kTime);

  EXPECT_FALSE(game->RemoveFile("sub"));  // a folder
  EXPECT_TRUE(game->RemoveFile("a.dat"));
  EXPECT_TRUE(game->RemoveTree("sub"));
  EXPECT_FALSE(PathExists(box.PathOf("game\\sub")));
  for (const char* bad : {"", "..\\x", "sub\\..\\..\\x", "."}) {
    EXPECT_FALSE(game->RemoveTree(bad)) << bad;
    EXPECT_FALSE(game->SetLength(bad, 0)) << bad;
  }
  EXPECT_FALSE(Beneath::Open(box.PathOf("missing")));
  EXPECT_TRUE(PathExists(box.PathOf("game")));
}

TEST(Beneath, NeverPassesThroughALink) {
  if (kWindows) GTEST_SKIP() << "symbolic links need a privilege on Windows";
  testing::Sandbox box;
  box.WriteFile("outside\\precious.txt", "keep me");
  box.WriteFile("outside\\inner\\x.txt", "x");
  box.WriteFile("game\\a.dat", "a");
  fs::create_symlink(box.NativeOf("outside\\precious.txt"), box.NativeOf("game\\file-link"));
  fs::create_directory_symlink(box.NativeOf("outside"), box.NativeOf("game\\folder-link"));
  fs::create_directory_symlink(box.NativeOf("outside"), box.NativeOf("game-link"));
  const auto game = Beneath::Open(box.PathOf("game"));
  ASSERT_TRUE(game);
  EXPECT_FALSE(Beneath::Open(box.PathOf("game-link")));

  // A link as the last component: refused, or removed itself.
  EXPECT_FALSE(game->SetLength("file-link", 0));
  EXPECT_FALSE(game->SetTimes("file-link", kTime));
  // A link on the way: nothing below it is reached.
  std::vector<FolderEntry> entries;
  EXPECT_FALSE(game->List("folder-link", entries));
  EXPECT_FALSE(game->RemoveFile("folder-link\\precious.txt"));
  EXPECT_FALSE(game->RemoveTree("folder-link\\inner"));
  EXPECT_FALSE(game->SetLength("folder-link\\precious.txt", 0));
  EXPECT_FALSE(game->SetTimes("folder-link\\precious.txt", kTime));
  EXPECT_FALSE(game->MakeFolders("folder-link\\made"));
  EXPECT_EQ(box.ReadFile("outside\\precious.txt"), "keep me");
  EXPECT_TRUE(PathExists(box.PathOf("outside\\inner\\x.txt")));
  EXPECT_FALSE(PathExists(box.PathOf("outside\\made")));

  EXPECT_TRUE(game->RemoveFile("file-link"));
  EXPECT_TRUE(game->RemoveTree("folder-link"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(box.NativeOf("game\\folder-link"))));
  EXPECT_EQ(box.ReadFile("outside\\precious.txt"), "keep me");
  EXPECT_TRUE(PathExists(box.PathOf("outside\\inner\\x.txt")));

  // The path operations do not follow a link in the file's place either.
  fs::create_symlink(box.NativeOf("outside\\precious.txt"), box.NativeOf("game\\again"));
  EXPECT_FALSE(SetFileLengthTo(box.PathOf("game\\again"), 0));
  EXPECT_FALSE(CreateOrTruncateFile(box.PathOf("game\\again")));
  EXPECT_FALSE(SetAllFileTimes(box.PathOf("game\\again"), kTime));
  EXPECT_TRUE(CopyFileOver(box.PathOf("game\\a.dat"), box.PathOf("game\\again")));
  EXPECT_FALSE(fs::is_symlink(box.NativeOf("game\\again")));
  EXPECT_EQ(box.ReadFile("outside\\precious.txt"), "keep me");
}

// Calls in a row reach the entries their own paths name, however each spells the folder it
// shares with the call before; "." and ".." stay refused after a folder just used.
TEST(Beneath, EntriesInARowEachByItsOwnPath) {
  testing::Sandbox box;
  box.WriteFile("game\\sub\\a.dat", "a");
  box.WriteFile("game\\sub\\b.dat", "bb");
  box.WriteFile("game\\c.dat", "ccc");
  box.WriteFile("game\\sub\\deep\\d.dat", "dddd");
  box.WriteFile("d.dat", "outside");
  const auto game = Beneath::Open(box.PathOf("game"));
  ASSERT_TRUE(game);
  struct Step {
    const char* path;
    std::optional<std::uint64_t> size;  // nothing: refused or not a file
  };
  const Step steps[] = {
      {"sub\\a.dat", 1},
      {"sub\\b.dat", 2},
      {"sub/b.dat", 2},
      {"sub\\\\a.dat", 1},
      {"c.dat", 3},
      {"sub\\deep\\d.dat", 4},
      {"sub\\..", {}},
      {"sub\\deep\\..\\..\\..\\d.dat", {}},
      {"sub\\deep\\.", {}},
      {"sub\\deep\\", {}},
      {"sub\\deep\\d.dat", 4},
      {"sub\\a.dat", 1},
  };
  for (const Step& step : steps) {
    const auto facts = game->Facts(step.path);
    EXPECT_EQ(facts ? std::optional(facts->size) : std::nullopt, step.size) << step.path;
  }
  // Right after an entry of the same folder: ".." there would be its parent, all of it.
  ASSERT_TRUE(game->Facts("sub\\deep\\d.dat"));
  EXPECT_FALSE(game->RemoveTree("sub\\deep\\.."));
  EXPECT_FALSE(game->RemoveTree("sub\\deep\\."));
  EXPECT_EQ(box.ReadFile("game\\sub\\a.dat"), "a");
  EXPECT_TRUE(game->RemoveTree("sub\\deep"));
  EXPECT_FALSE(game->Facts("sub\\deep\\d.dat"));
  EXPECT_EQ(box.ReadFile("d.dat"), "outside");
}

}  // namespace
}  // namespace ferrow::platform
