#include "common/windows_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/config.h"

namespace ferrow {
namespace {

TEST(WindowsPath, ParsesOnceIntoACanonicalPath) {
  struct Case {
    const char* text;
    const char* canonical;  // nullptr: refused
  };
  const std::vector<Case> cases = {
      {"e:\\Games\\Starfall", "E:\\Games\\Starfall"},
      {"E:/Games//Starfall/", "E:\\Games\\Starfall"},
      {"E:\\", "E:\\"},
      {"\\\\srv\\share\\x", "\\\\srv\\share\\x"},
      {"E:\\Games\\Star fall v1.2", "E:\\Games\\Star fall v1.2"},
      {"E:\\Games\\ConsoleGame", "E:\\Games\\ConsoleGame"},
      {"E:\\Games\\游戏", "E:\\Games\\游戏"},
      {"E:", nullptr},
      {"E:Games", nullptr},
      {"Games\\x", nullptr},
      {"", nullptr},
      {"E:\\x\\..", nullptr},
      {"E:\\x/..\\..", nullptr},
      {"E:\\x\\.", nullptr},
      {"E:\\x\\...", nullptr},
      {"E:\\x\\ ..", nullptr},
      {"E:\\x\\. .", nullptr},
      {"E:\\x\\name.", nullptr},
      {"E:\\x\\name ", nullptr},
      {"E:\\x\\nul", nullptr},
      {"E:\\x\\COM1.log", nullptr},
      {"E:\\x\\lpt9", nullptr},
      {"E:\\x\\a:b", nullptr},
      {"E:\\x\\a*b", nullptr},
      {"E:\\x\\a?b", nullptr},
      {"E:\\x\\a|b", nullptr},
      {"E:\\x\\a\tb", nullptr},
      {"\\\\?\\E:\\x", nullptr},
      {"\\\\.\\E:\\x", nullptr},
      {"//?/E:/x", nullptr},
      {"\\\\srv", nullptr},
      {"\\\\srv\\", nullptr},
      {"\\\\..\\share\\x", nullptr},
  };
  for (const Case& c : cases) {
    std::string reason;
    const auto path = WindowsPath::Parse(c.text, &reason);
    if (c.canonical == nullptr) {
      EXPECT_FALSE(path) << c.text;
      EXPECT_FALSE(reason.empty()) << c.text;
    } else {
      ASSERT_TRUE(path) << c.text << ": " << reason;
      EXPECT_EQ(path->Text(), c.canonical) << c.text;
    }
  }
  EXPECT_FALSE(WindowsPath::Parse(std::string("E:\\x\0y", 6)));
  // The program's rooted form stands for the file system's root on Linux only.
  EXPECT_EQ(WindowsPath::Parse("\\opt\\ferrow").has_value(), !platform::kWindows);
  EXPECT_FALSE(WindowsPath::Parse("\\??\\E:\\x"));
}

TEST(WindowsPath, IndexEntriesStayBeneathTheirFolder) {
  for (const char* entry : {"a.dat", "Bin\\Game.exe", "Data/Sub/x.pak", "Saves\\slot 1\\s.sav"}) {
    EXPECT_TRUE(IsSafeRelativePath(entry)) << entry;
  }
  for (const char* entry :
       {"", "\\x", "/x", "C:\\x", "C:x", "..\\x", "a\\..\\..\\x", "a/../b", "...\\x", ". .\\x",
        "x:stream", "NUL", "a\\con.txt", "a\\b.", "\\\\s\\h"}) {
    EXPECT_FALSE(IsSafeRelativePath(entry)) << entry;
  }
}

}  // namespace
}  // namespace ferrow
