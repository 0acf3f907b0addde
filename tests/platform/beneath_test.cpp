#include "platform/beneath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/config.h"
#include "platform/file_ops.h"
#include "platform/folder_delete.h"
#include "platform/fs.h"
#include "tests/support/sandbox.h"

namespace ferrow::platform {
namespace {

namespace fs = std::filesystem;

constexpr FileTime kTime = 133500000000000000;  // 2024-01-20

// The sandbox's entry by a path the system takes as it is: on Windows the "\\?\" form, in
// which trailing dots and spaces are kept (the way a customer plants such names).
fs::path RawPath(const testing::Sandbox& box, const std::string& relative) {
  const std::string native = box.NativeOf(relative);
  return kWindows ? fs::path("\\\\?\\" + native) : fs::path(native);
}

void WriteRaw(const testing::Sandbox& box, const std::string& relative, const std::string& bytes) {
  std::ofstream(RawPath(box, relative), std::ios::binary) << bytes;
}

std::set<std::string> NamesOf(const std::vector<FolderEntry>& entries) {
  std::set<std::string> names;
  for (const FolderEntry& entry : entries) names.insert(entry.name);
  return names;
}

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
  const std::vector<std::uint8_t> bytes{'n', 'e', 'w'};
  EXPECT_FALSE(game->WriteFile("folder-link\\precious.txt", bytes));
  EXPECT_EQ(box.ReadFile("outside\\precious.txt"), "keep me");
  EXPECT_TRUE(PathExists(box.PathOf("outside\\inner\\x.txt")));
  EXPECT_FALSE(PathExists(box.PathOf("outside\\made")));

  // A file written in a link's place replaces the link itself.
  fs::create_symlink(box.NativeOf("outside\\precious.txt"), box.NativeOf("game\\idx-link"));
  EXPECT_TRUE(game->WriteFile("idx-link", bytes));
  EXPECT_FALSE(fs::is_symlink(box.NativeOf("game\\idx-link")));
  EXPECT_EQ(box.ReadFile("game\\idx-link"), "new");
  EXPECT_EQ(box.ReadFile("outside\\precious.txt"), "keep me");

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

// Names that Win32 path handling would strip of a trailing dot or space are names of their
// own: listed as they are, and removing one never touches the game's entry it resembles.
TEST(Beneath, TrailingDotsAndSpacesNameTheirOwnEntries) {
  testing::Sandbox box;
  box.WriteFile("game\\Game.exe", "the game");
  box.WriteFile("game\\zero.cfg", "zero");
  box.WriteFile("game\\Data\\level.pak", "level");
  WriteRaw(box, "game\\Game.exe.", "planted");
  WriteRaw(box, "game\\zero.cfg ", "planted too");
  ASSERT_TRUE(fs::create_directory(RawPath(box, "game\\Data.")));
  const auto game = Beneath::Open(box.PathOf("game"));
  ASSERT_TRUE(game);

  std::vector<FolderEntry> entries;
  ASSERT_TRUE(game->List("", entries));
  EXPECT_EQ(NamesOf(entries), (std::set<std::string>{"Game.exe", "Game.exe.", "zero.cfg",
                                                     "zero.cfg ", "Data", "Data."}));
  ASSERT_TRUE(ListFolder(box.PathOf("game"), entries));
  EXPECT_EQ(entries.size(), 6u);
  ASSERT_TRUE(game->Facts("Game.exe."));
  EXPECT_EQ(game->Facts("Game.exe.")->size, 7u);

  EXPECT_TRUE(game->RemoveFile("Game.exe."));
  EXPECT_TRUE(game->RemoveTree("zero.cfg "));
  EXPECT_TRUE(game->RemoveTree("Data."));
  EXPECT_EQ(box.ReadFile("game\\Game.exe"), "the game");
  EXPECT_EQ(box.ReadFile("game\\zero.cfg"), "zero");
  EXPECT_EQ(box.ReadFile("game\\Data\\level.pak"), "level");
  ASSERT_TRUE(game->List("", entries));
  EXPECT_EQ(NamesOf(entries), (std::set<std::string>{"Game.exe", "zero.cfg", "Data"}));
}

// Entries far below the folder, beyond the 260 characters of a plain Windows path: every
// operation reaches them, by handle or by path.
TEST(Beneath, ReachesEntriesBeyondShortPaths) {
  testing::Sandbox box;
  box.WriteFile("game\\top.dat", "top");
  std::string relative;
  while (box.PathOf("game\\" + relative).size() < 300) {
    relative +=
        (relative.empty() ? "" : "\\") + std::string(40, 'd') + std::to_string(relative.size());
  }
  auto game = Beneath::Open(box.PathOf("game"));
  ASSERT_TRUE(game);
  ASSERT_TRUE(game->MakeFolders(relative));
  const std::string file = relative + "\\deep.dat";
  const std::string path = box.PathOf("game\\" + file);
  ASSERT_GT(path.size(), 300u);

  EXPECT_TRUE(game->SetLength(file, 5));
  EXPECT_TRUE(game->SetTimes(file, kTime));
  ASSERT_TRUE(game->Facts(file));
  EXPECT_EQ(game->Facts(file)->size, 5u);
  EXPECT_EQ(game->Facts(file)->last_write, kTime);
  std::vector<FolderEntry> entries;
  ASSERT_TRUE(game->List(relative, entries));
  EXPECT_EQ(NamesOf(entries), std::set<std::string>{"deep.dat"});

  // The same by path.
  EXPECT_TRUE(PathExists(path));
  EXPECT_FALSE(IsLink(path));
  EXPECT_EQ(FileSize(path), std::optional<std::uint64_t>(5));
  EXPECT_TRUE(SetFileLengthTo(path, 3));
  EXPECT_TRUE(SetAllFileTimes(path, kTime + 10000000));
  ASSERT_TRUE(QueryFileFacts(path));
  EXPECT_EQ(QueryFileFacts(path)->size, 3u);
  EXPECT_EQ(QueryFileFacts(path)->last_write, kTime + 10000000);
  EXPECT_TRUE(CopyFileOver(box.PathOf("game\\top.dat"), path));
  std::vector<std::uint8_t> bytes;
  EXPECT_TRUE(ReadWholeFile(path, bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "top");
  ASSERT_TRUE(ListFolder(box.PathOf("game\\" + relative), entries));
  EXPECT_EQ(NamesOf(entries), std::set<std::string>{"deep.dat"});

  const std::string first = relative.substr(0, relative.find('\\'));
  EXPECT_TRUE(game->RemoveTree(first));
  EXPECT_FALSE(PathExists(path));
  EXPECT_EQ(box.ReadFile("game\\top.dat"), "top");
  // And a whole folder by its path, once the folders worked in are let go.
  ASSERT_TRUE(game->MakeFolders(relative));
  ASSERT_TRUE(game->SetLength(file, 1));
  game.reset();
  EXPECT_TRUE(DeleteFolderTree(box.PathOf("game\\" + first)));
  EXPECT_FALSE(PathExists(box.PathOf("game\\" + first)));
}

TEST(Beneath, WritesAFileWholeIntoPlace) {
  testing::Sandbox box;
  box.WriteFile("game\\LumoraPkg.idx", "the old index, longer");
  box.WriteFile("game\\folder\\x.dat", "x");
  const auto game = Beneath::Open(box.PathOf("game"));
  ASSERT_TRUE(game);
  const std::string text = "the new index";
  const std::vector<std::uint8_t> bytes(text.begin(), text.end());
  EXPECT_TRUE(game->WriteFile("LumoraPkg.idx", bytes));
  EXPECT_EQ(box.ReadFile("game\\LumoraPkg.idx"), text);
  EXPECT_TRUE(game->WriteFile("folder\\new.dat", bytes));
  EXPECT_EQ(box.ReadFile("game\\folder\\new.dat"), text);
  EXPECT_TRUE(game->WriteFile("empty.dat", {}));
  EXPECT_EQ(box.ReadFile("game\\empty.dat"), "");
  EXPECT_FALSE(game->WriteFile("folder", bytes));      // a folder stands there
  EXPECT_FALSE(game->WriteFile("missing\\a", bytes));  // its folder is missing
  EXPECT_FALSE(game->WriteFile("..\\a", bytes));
  // Nothing half written is left behind, whatever happened.
  std::vector<FolderEntry> entries;
  ASSERT_TRUE(game->List("", entries));
  EXPECT_EQ(NamesOf(entries), (std::set<std::string>{"LumoraPkg.idx", "folder", "empty.dat"}));
  ASSERT_TRUE(game->List("folder", entries));
  EXPECT_EQ(NamesOf(entries), (std::set<std::string>{"x.dat", "new.dat"}));
}

// A folder the operations work in is held: nobody can rename it and put a link in its place
// meanwhile (Windows; Linux opens every step relative to the open folder instead).
TEST(Beneath, HoldsTheFoldersItWorksIn) {
  if (!kWindows) GTEST_SKIP() << "Linux holds no folder against renaming";
  testing::Sandbox box;
  box.WriteFile("game\\sub\\inner\\a.dat", "a");
  const auto game = Beneath::Open(box.PathOf("game"));
  ASSERT_TRUE(game);
  std::error_code error;
  fs::rename(box.NativeOf("game"), box.NativeOf("moved"), error);
  EXPECT_TRUE(error) << "the game folder itself";
  ASSERT_TRUE(game->Facts("sub\\inner\\a.dat"));
  for (const char* folder : {"game\\sub", "game\\sub\\inner"}) {
    fs::rename(box.NativeOf(folder), box.NativeOf("moved"), error);
    EXPECT_TRUE(error) << folder;
  }
  // Deleting a held folder lets go of it first.
  EXPECT_TRUE(game->RemoveTree("sub"));
  EXPECT_FALSE(PathExists(box.PathOf("game\\sub")));
}

}  // namespace
}  // namespace ferrow::platform
