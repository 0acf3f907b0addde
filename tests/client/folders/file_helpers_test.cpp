/*
 * Tests the client's file helpers on real files in a per-test Sandbox folder. It covers the
 * "low*high" text of 64-bit file times and disk figures in gibibytes. It also covers file
 * information, times and lengths, whole-file reads and comparisons, and copying and deleting files
 * and folder trees. GetDiskSpace also maps a drive letter and resets the drive table at its end.
 */
#include "client/folders/file_helpers.h"

#include <gtest/gtest.h>

#include "common/failure.h"
#include "platform/config.h"
#include "platform/dynlib.h"
#include "platform/file_ops.h"
#include "platform/fs.h"
#include "tests/support/sandbox.h"

namespace ferrow::client {
namespace {

using testing::Sandbox;

TEST(FileTimeText, WritesSignedHalvesAndReadsThemBack) {
  struct Case {
    std::uint64_t time;
    const char* text;
  };
  // The text is the low 32 bits as a signed number, "*", then the high 32 bits signed:
  // 0x01D0000000000001 gives low 1 and high 0x01D0 times 65536, which is 30408704.
  const Case cases[] = {
      {0, "0*0"},
      {0x01DA4B2C80000000, "-2147483648*31083308"},  // low half with its top bit set
      {0x01D0000000000001, "1*30408704"},
      {0x7FFFFFFFFFFFFFFF, "-1*2147483647"},
      {0xFFFFFFFFFFFFFFFF, "-1*-1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileTimeText(c.time), c.text);
    EXPECT_EQ(ParseFileTimeText(c.text), std::optional(c.time));
  }
  // The programs' reading of numbers: leading numeric part, halves to even; out of range or
  // without "*" is no time.
  EXPECT_EQ(ParseFileTimeText("2.5*1x"), std::optional<std::uint64_t>(0x100000002));
  // Like "2.5*1x" above, which reads low 2 (2.5 to even) and high 1, giving 0x100000002; a lone
  // number has no high half.
  EXPECT_EQ(ParseFileTimeText("12345"), std::nullopt);
  // 3000000000 is above 2147483647, the largest signed 32-bit half, so it is no time.
  EXPECT_EQ(ParseFileTimeText("3000000000*1"), std::nullopt);
}

TEST(DiskSpaceText, KindsInGibibytesWithTwoDecimals) {
  const std::uint64_t gib = 1ull << 30;
  // Kind 3 is total minus free: 500 - 125 = 375 GiB.
  EXPECT_EQ(DiskSpaceText(500 * gib, 125 * gib, 3), "375.00");
  EXPECT_EQ(DiskSpaceText(500 * gib, 125 * gib, 2), "125.00");
  EXPECT_EQ(DiskSpaceText(500 * gib, 125 * gib, 1), "500.00");
  EXPECT_EQ(DiskSpaceText(500 * gib, 125 * gib, 4), "");
  // One GiB plus a quarter GiB is 1.25 in gibibytes.
  EXPECT_EQ(DiskSpaceText(gib + gib / 4, 0, 1), "1.25");
}

TEST(GetDiskSpace, AsksTheDriveOfThePath) {
  Sandbox box;
  // Maps drive T to the sandbox; on Windows, the sandbox's own drive letter, the first two
  // characters of its path, is used instead.
  platform::SetDriveDirectory('T', box.NativePath());
  const std::string root = platform::kWindows ? box.Path().substr(0, 2) : "T:";
  const auto figures = platform::QueryDiskSpace(root + "\\");
  ASSERT_TRUE(figures.has_value());
  // The answer must match the figures queried for the drive root, so only the drive part counts;
  // the folder Games\X need not exist.
  EXPECT_EQ(GetDiskSpace(root + "\\Games\\X", 1),
            DiskSpaceText(figures->total_bytes, figures->free_bytes, 1));
  EXPECT_EQ(GetDiskSpace(root + "\\Games\\X", 4), "");
  if (!platform::kWindows) {
    EXPECT_EQ(GetDiskSpace("Q:\\Games", 2), "0.00");  // a drive the table does not map
  }
  // Leaves no drive mapping behind for later tests.
  platform::ResetDriveTable();
}

TEST(FileInfo, MissingFileGivesZeroAndNoTime) {
  Sandbox box;
  // Both outputs start non-empty so the test sees them overwritten.
  std::uint64_t size = 1;
  std::string time = "x";
  GetFileInfo(box.PathOf("missing.bin"), size, time);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(time, "0*0");
  box.WriteFile("folder\\inner.txt", "x");
  GetFileInfo(box.PathOf("folder"), size, time);  // a folder is no file
  EXPECT_EQ(time, "0*0");
}

TEST(SetFileTimes, TimeTextRoundTripsExactly) {
  Sandbox box;
  box.WriteFile("a.bin", "12345");
  const std::string path = box.PathOf("a.bin");
  // Low halves with the top bit set, times before 1970, odd 100-ns counts.
  for (const char* text : {"-2147483648*31083308", "-1*31083308", "1234567*29000000",
                           "-123456789*27111902", "1*30408704"}) {
    // Each text is written, then read back through GetFileInfo; the size stays 5 because only the
    // times change.
    SetFileTimes(path, text);
    std::uint64_t size = 0;
    std::string time;
    GetFileInfo(path, size, time);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(time, text);
  }
  // Nothing changes for the zero time, a text without "*", a half out of range.
  for (const char* text : {"0*0", "31083308", "1*99999999999"}) {
    SetFileTimes(path, text);
    std::uint64_t size = 0;
    std::string time;
    GetFileInfo(path, size, time);
    // The last valid text set in the loop above was "1*30408704", so each refused text must leave
    // that time.
    EXPECT_EQ(time, "1*30408704") << text;
  }
  SetFileTimes(box.PathOf("missing.bin"), "1*30408704");
  // Setting times on a missing file must not create it.
  EXPECT_FALSE(platform::PathExists(box.PathOf("missing.bin")));
}

TEST(SetFileLength, CreatesExtendsAndTruncates) {
  Sandbox box;
  SetFileLength(box.PathOf("new.bin"), 5000);
  EXPECT_EQ(platform::FileSize(box.PathOf("new.bin")), std::optional<std::uint64_t>(5000));
  box.WriteFile("long.bin", "0123456789");
  SetFileLength(box.PathOf("long.bin"), 4);
  EXPECT_EQ(box.ReadFile("long.bin"), "0123");
  SetFileLength(box.PathOf("long.bin"), 6);
  // Growing a file pads it with zero bytes.
  EXPECT_EQ(box.ReadFile("long.bin"), std::string("0123\0\0", 6));
  SetFileLength(box.PathOf("no\\such\\folder.bin"), 4);  // cannot be opened: left alone
  EXPECT_FALSE(platform::PathExists(box.PathOf("no")));
}

TEST(CreateEmptyFile, CreatesOrTruncates) {
  Sandbox box;
  CreateEmptyFile(box.PathOf("new.dat"));
  EXPECT_EQ(platform::FileSize(box.PathOf("new.dat")), std::optional<std::uint64_t>(0));
  box.WriteFile("full.dat", "content");
  CreateEmptyFile(box.PathOf("full.dat"));
  EXPECT_EQ(box.ReadFile("full.dat"), "");
}

TEST(ReadFileBytes, WholeFileOrFalse) {
  Sandbox box;
  box.WriteFile("a.bin", std::string("a\0b\r\n", 5));
  box.WriteFile("empty.bin", "");
  // Starts with one byte so that a false result can be seen to clear the vector.
  std::vector<std::uint8_t> bytes{9};
  EXPECT_TRUE(ReadFileBytes(box.PathOf("a.bin"), bytes));
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{'a', 0, 'b', '\r', '\n'}));
  // An empty file counts as a failed read.
  EXPECT_FALSE(ReadFileBytes(box.PathOf("empty.bin"), bytes));
  EXPECT_TRUE(bytes.empty());
  bytes = {9};
  EXPECT_FALSE(ReadFileBytes(box.PathOf("missing.bin"), bytes));
  EXPECT_TRUE(bytes.empty());
}

TEST(SameFileBytes, EqualOnlyForTheSameBytes) {
  // Files longer than the piece the comparison reads at a time, differing in the last byte.
  const std::string long_text(200000, 'x');
  Sandbox box;
  box.WriteFile("a.idx", long_text);
  box.WriteFile("b.idx", long_text);
  // Same length as a.idx, differing only in the last byte.
  box.WriteFile("c.idx", long_text.substr(1) + "y");
  // One byte longer, with the same prefix.
  box.WriteFile("d.idx", long_text + "x");
  box.WriteFile("e.idx", "");
  box.WriteFile("f.idx", "");
  struct Case {
    const char* first;
    const char* second;
    bool same;
  };
  // Two missing files are not the same, although both paths match.
  for (const Case& c :
       {Case{"a.idx", "b.idx", true}, Case{"a.idx", "c.idx", false}, Case{"a.idx", "d.idx", false},
        Case{"e.idx", "f.idx", true}, Case{"a.idx", "missing.idx", false},
        Case{"missing.idx", "missing.idx", false}}) {
    SCOPED_TRACE(std::string(c.first) + " " + c.second);
    EXPECT_EQ(SameFileBytes(box.PathOf(c.first), box.PathOf(c.second)), c.same);
  }
}

TEST(CopyOneFile, ReplacesTheDestination) {
  Sandbox box;
  box.WriteFile("src.idx", "new index");
  box.WriteFile("Game\\LumoraPkg.idx", "old index, longer");
  // The shorter source must replace the longer destination whole, leaving none of its old tail.
  EXPECT_TRUE(CopyOneFile(box.PathOf("src.idx"), box.PathOf("Game\\LumoraPkg.idx")));
  EXPECT_EQ(box.ReadFile("Game\\LumoraPkg.idx"), "new index");
  EXPECT_FALSE(CopyOneFile(box.PathOf("missing"), box.PathOf("Game\\x")));
}

TEST(DelTaskTemp, DeletesWhatThereIs) {
  Sandbox box;
  box.WriteFile("SyncTemp\\12.torrent", "t");
  box.WriteFile("SyncTemp\\12.idx", "i");
  box.WriteFile("SyncTemp\\13.idx", "other task");
  // Only task 12's files go; task 13's file stays.
  DelTaskTemp(12);
  EXPECT_FALSE(platform::PathExists(box.PathOf("SyncTemp\\12.torrent")));
  EXPECT_FALSE(platform::PathExists(box.PathOf("SyncTemp\\12.idx")));
  EXPECT_TRUE(platform::PathExists(box.PathOf("SyncTemp\\13.idx")));
  DelFile(box.PathOf("SyncTemp\\missing"));  // no failure
}

TEST(ShellDeleteFolder, DeletesTheTreeWithOrWithoutTrailingSeparator) {
  Sandbox box;
  box.WriteFile("Games\\X\\a.txt", "a");
  box.WriteFile("Games\\X\\Sub\\Deep\\b.txt", "b");
  box.WriteFile("Games\\Y\\c.txt", "c");
  // A trailing separator is accepted, and the sibling tree Games\Y is untouched.
  EXPECT_TRUE(ShellDeleteFolder(box.PathOf("Games\\X\\")));
  EXPECT_FALSE(platform::PathExists(box.PathOf("Games\\X")));
  EXPECT_TRUE(platform::PathExists(box.PathOf("Games\\Y\\c.txt")));
  EXPECT_TRUE(ShellDeleteFolder(box.PathOf("Games\\Y")));
  EXPECT_FALSE(platform::PathExists(box.PathOf("Games\\Y")));
  // A folder that does not exist reports false.
  EXPECT_FALSE(ShellDeleteFolder(box.PathOf("Games\\Missing")));
}

TEST(DelFolder, DeletesThroughTheLibraryOrReportsFalse) {
  Sandbox box;
  box.WriteFile("Games\\X\\Sub\\a.txt", "a");
  box.WriteFile("Games\\Y\\b.txt", "b");
  // The build puts the library beside this program, as the release puts it beside the
  // client: without it the deletion cannot be tested at all.
  const std::string exe = platform::ExecutablePath();
  ASSERT_TRUE(platform::PathExists(exe.substr(0, exe.rfind('\\')) + "\\" +
                                   platform::LibraryFileName("Dravik")));
  EXPECT_TRUE(DelFolder(box.PathOf("Games\\X")));
  EXPECT_FALSE(platform::PathExists(box.PathOf("Games\\X")));
  EXPECT_TRUE(platform::PathExists(box.PathOf("Games\\Y\\b.txt")));
  // What the library refuses (a ".." component) is reported false and left alone.
  EXPECT_FALSE(DelFolder(box.PathOf("Games\\Y\\..\\Y")));
  EXPECT_TRUE(platform::PathExists(box.PathOf("Games\\Y\\b.txt")));
}

}  // namespace
}  // namespace ferrow::client
