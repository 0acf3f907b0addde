// The facts and times of a file a game holds open and of a read-only file, and the times
// not written again, on Windows.
#include "platform/config.h"

#if FERROW_WINDOWS

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/file_ops.h"
#include "platform/win32/file_facts.h"
#include "platform/win32/wide.h"
#include "tests/support/sandbox.h"

namespace ferrow::platform {
namespace {

constexpr FileTime kTime = 133500000000000000;  // 2024-01-20

// A file opened the way a running game opens its data, closed at the end of the scope.
class HeldOpen {
 public:
  HeldOpen(const std::string& native, DWORD share)
      : handle_(CreateFileW(Wide(native).c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  HeldOpen(const HeldOpen&) = delete;
  HeldOpen& operator=(const HeldOpen&) = delete;
  ~HeldOpen() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

// Reading the facts opens the attributes alone, which no sharing a game asks for denies:
// the size is the file's, not nothing (which would send the whole file to be hashed again),
// and the times can be set meanwhile.
TEST(FileFactsOfFileInUse, SizeAndTimesWhateverTheSharing) {
  struct Case {
    const char* what;
    DWORD share;
  };
  const Case cases[] = {
      {"reading shared", FILE_SHARE_READ},
      {"nothing shared", 0},
  };
  testing::Sandbox box;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    box.WriteFile("game.pak", "twelve bytes");
    const HeldOpen game(box.NativeOf("game.pak"), c.share);
    ASSERT_TRUE(game.valid());
    const auto facts = QueryFileFacts(box.PathOf("game.pak"));
    ASSERT_TRUE(facts.has_value());
    EXPECT_EQ(facts->size, 12u);
    EXPECT_TRUE(SetAllFileTimes(box.PathOf("game.pak"), kTime));
    EXPECT_EQ(QueryFileFacts(box.PathOf("game.pak")).value_or(FileFacts{}).last_write, kTime);
  }
}

TEST(FileFactsOfReadOnlyFile, TimesAreSet) {
  testing::Sandbox box;
  box.WriteFile("readme.txt", "r");
  const std::wstring native = Wide(box.NativeOf("readme.txt"));
  ASSERT_TRUE(SetFileAttributesW(native.c_str(), FILE_ATTRIBUTE_READONLY));
  const bool set = SetAllFileTimes(box.PathOf("readme.txt"), kTime);
  const auto facts = QueryFileFacts(box.PathOf("readme.txt"));
  SetFileAttributesW(native.c_str(), FILE_ATTRIBUTE_NORMAL);  // for the sandbox's removal
  EXPECT_TRUE(set);
  ASSERT_TRUE(facts.has_value());
  EXPECT_EQ(facts->last_write, kTime);
  EXPECT_EQ(facts->last_access, kTime);
}

// The change time of a file, which every write of its times moves to the system's now.
FileTime ChangeTimeOf(const std::string& native) {
  const HANDLE file = CreateFileW(Wide(native).c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  FILE_BASIC_INFO basic{};
  const bool read = file != INVALID_HANDLE_VALUE &&
                    GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  return read ? static_cast<FileTime>(basic.ChangeTime.QuadPart) : 0;
}

// A file that has its times is not written again: its change time stays where the first
// setting put it, although the system's clock has moved on since (shown on a second file).
TEST(SetAllFileTimes, LeavesAFileWithItsTimesAlone) {
  testing::Sandbox box;
  box.WriteFile("game.pak", "p");
  box.WriteFile("clock.txt", "c");
  ASSERT_TRUE(SetAllFileTimes(box.PathOf("game.pak"), kTime));
  const FileTime changed = ChangeTimeOf(box.NativeOf("game.pak"));
  ASSERT_NE(changed, 0u);
  for (FileTime t = kTime; ChangeTimeOf(box.NativeOf("clock.txt")) <= changed; ++t) {
    ASSERT_TRUE(SetAllFileTimes(box.PathOf("clock.txt"), t));
  }
  EXPECT_TRUE(SetAllFileTimes(box.PathOf("game.pak"), kTime));
  EXPECT_EQ(ChangeTimeOf(box.NativeOf("game.pak")), changed);
  // Another time is written.
  EXPECT_TRUE(SetAllFileTimes(box.PathOf("game.pak"), kTime + 1));
  EXPECT_GT(ChangeTimeOf(box.NativeOf("game.pak")), changed);
}

// The facts open a folder too (backup semantics), and refuse it.
TEST(FileFactsOfFolder, Nothing) {
  testing::Sandbox box;
  box.WriteFile("Dir\\a.txt", "a");
  EXPECT_FALSE(QueryFileFacts(box.PathOf("Dir")).has_value());
  EXPECT_FALSE(SetAllFileTimes(box.PathOf("Dir"), kTime));
}

}  // namespace
}  // namespace ferrow::platform

#endif  // FERROW_WINDOWS
