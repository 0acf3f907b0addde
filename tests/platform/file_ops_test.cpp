#include "platform/file_ops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "platform/config.h"
#include "platform/fs.h"
#include "tests/support/sandbox.h"

namespace ferrow::platform {
namespace {

TEST(FileTimeConversion, ExactBothWays) {
  struct Case {
    FileTime ticks;
    UnixTime unix_time;
  };
  const Case cases[] = {
      {116444736000000000, {0, 0}},                     // 1970-01-01
      {116444736000000001, {0, 100}},                   // one tick later
      {116444735999999999, {-1, 999999900}},            // one tick before 1970
      {0, {-11644473600, 0}},                           // 1601-01-01
      {133500000000000000, {1705526400, 0}},            // 2024
      {0x7FFFFFFFFFFFFFFF, {910692730085, 477580700}},  // the largest settable time
  };
  for (const Case& c : cases) {
    const UnixTime converted = ToUnixTime(c.ticks);
    EXPECT_EQ(converted.seconds, c.unix_time.seconds) << c.ticks;
    EXPECT_EQ(converted.nanoseconds, c.unix_time.nanoseconds) << c.ticks;
    EXPECT_EQ(FromUnixTime(c.unix_time), std::optional(c.ticks));
  }
  EXPECT_EQ(FromUnixTime({0, 199}), std::optional<FileTime>(116444736000000001));  // rounds down
  EXPECT_EQ(FromUnixTime({-11644473601, 0}), std::nullopt);                        // before 1601
}

// Times set on a real file read back as set (here, on a volume that keeps every tick or
// finer), and a file is spared the setting of its times only when it has every one of them.
TEST(HasAllFileTimes, OnlyWhenEveryTimeIsThereExactly) {
  namespace fs = std::filesystem;
  constexpr FileTime kTime = 133500000000000000;  // 2024-01-20
  constexpr FileTime kSecond = 10000000;
  testing::Sandbox box;
  box.WriteFile("a.dat", "a");
  const std::string path = box.PathOf("a.dat");
  const auto has_all = [&](FileTime time) {
    const auto facts = QueryFileFacts(path);
    return facts && HasAllFileTimes(*facts, time);
  };
  ASSERT_TRUE(SetAllFileTimes(path, kTime));
  EXPECT_TRUE(has_all(kTime));
  EXPECT_FALSE(has_all(kTime + 1));
  EXPECT_FALSE(has_all(0));
  // The last-write time right, the last-access time a second early.
  ASSERT_TRUE(SetAllFileTimes(path, kTime - kSecond));
  fs::last_write_time(box.NativeOf("a.dat"),
                      fs::last_write_time(box.NativeOf("a.dat")) + std::chrono::seconds(1));
  EXPECT_EQ(QueryFileFacts(path)->last_write, kTime);
  EXPECT_FALSE(has_all(kTime));
  // Linux keeps nanoseconds: both times within the tick, the last-write time 50 ns past it.
  if (kWindows) return;
  ASSERT_TRUE(SetAllFileTimes(path, kTime));
  fs::last_write_time(box.NativeOf("a.dat"),
                      fs::last_write_time(box.NativeOf("a.dat")) + std::chrono::nanoseconds(50));
  EXPECT_FALSE(has_all(kTime));
}

TEST(ListFolder, TellsFilesFoldersAndLinksApart) {
  testing::Sandbox box;
  box.WriteFile("Dir\\a.txt", "a");
  box.WriteFile("Dir\\Sub\\b.txt", "b");
  if (!kWindows) {
    std::filesystem::create_directory_symlink(box.NativeOf("Dir\\Sub"), box.NativeOf("Dir\\link"));
  }
  std::vector<FolderEntry> entries;
  ASSERT_TRUE(ListFolder(box.PathOf("Dir"), entries));
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& x, const FolderEntry& y) { return x.name < y.name; });
  std::vector<std::pair<std::string, EntryKind>> seen;
  for (const FolderEntry& e : entries) seen.emplace_back(e.name, e.kind);
  std::vector<std::pair<std::string, EntryKind>> expected = {{"Sub", EntryKind::kFolder},
                                                             {"a.txt", EntryKind::kFile}};
  if (!kWindows) expected.emplace_back("link", EntryKind::kLink);
  EXPECT_EQ(seen, expected);
  EXPECT_FALSE(ListFolder(box.PathOf("Missing"), entries));
}

TEST(ShellFileOperation, DeletesATreeButNotWhatItsLinksPointTo) {
  if (kWindows) GTEST_SKIP() << "symbolic links need a privilege on Windows";
  testing::Sandbox box;
  box.WriteFile("Outside\\precious.txt", "keep");
  box.WriteFile("Tree\\a.txt", "a");
  std::filesystem::create_directory_symlink(box.NativeOf("Outside"), box.NativeOf("Tree\\link"));
  EXPECT_EQ(ShellFileOperation(kShellDelete, box.PathOf("Tree"), ""), 0);
  EXPECT_FALSE(PathExists(box.PathOf("Tree")));
  EXPECT_EQ(box.ReadFile("Outside\\precious.txt"), "keep");
  EXPECT_NE(ShellFileOperation(kShellDelete, box.PathOf("Tree"), ""), 0);
  // A link to a folder is removed by itself, its target untouched.
  std::filesystem::create_directory_symlink(box.NativeOf("Outside"), box.NativeOf("link2"));
  EXPECT_TRUE(RemoveFileOrLink(box.PathOf("link2")));
  EXPECT_EQ(box.ReadFile("Outside\\precious.txt"), "keep");
}

}  // namespace
}  // namespace ferrow::platform
