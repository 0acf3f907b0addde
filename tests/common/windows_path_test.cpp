/*
 * Checks that a path is parsed once into one canonical form and that anything else is refused with
 * a reason. Drive letters are upper-cased, forward slashes and doubled separators become single
 * backslashes, and a trailing separator is dropped except at a drive root. Device names,
 * components made of dots and blanks, names Windows would trim, forbidden characters and device
 * prefixes are refused by both WindowsPath::Parse and IsSafeRelativePath, which also keeps index
 * entries beneath their folder.
 */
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
    // A refusal must always come with a non-empty reason, so callers can report why.
    if (c.canonical == nullptr) {
      EXPECT_FALSE(path) << c.text;
      EXPECT_FALSE(reason.empty()) << c.text;
    } else {
      ASSERT_TRUE(path) << c.text << ": " << reason;
      EXPECT_EQ(path->Text(), c.canonical) << c.text;
    }
  }
  // The explicit length 6 keeps the NUL inside the string, so this checks that an embedded NUL is
  // refused rather than cutting the path short.
  EXPECT_FALSE(WindowsPath::Parse(std::string("E:\\x\0y", 6)));
  // The program's rooted form stands for the file system's root on Linux only.
  EXPECT_EQ(WindowsPath::Parse("\\opt\\ferrow").has_value(), !platform::kWindows);
  EXPECT_FALSE(WindowsPath::Parse("\\??\\E:\\x"));
}

// Every name Windows opens as a device, in any letter case, with an extension, blanks before
// it, or the trailing dots and blanks Windows drops, is refused as a folder or file name;
// names that only look alike are plain names.
TEST(WindowsPath, DeviceNamesAreRefusedInEveryForm) {
  // The device base names are the fixed ones plus COM and LPT followed by each digit 0 to 9 or by
  // each of the three superscript digits.
  std::vector<std::string> devices = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const std::string port : {"COM", "LPT"}) {
    for (char digit = '0'; digit <= '9'; ++digit) devices.push_back(port + digit);
    for (const char* superscript : {"\xC2\xB9", "\xC2\xB2", "\xC2\xB3"}) {  // ¹ ² ³
      devices.push_back(port + superscript);
    }
  }
  const auto lower = [](std::string text) {
    for (char& c : text) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return text;
  };
  for (const std::string& device : devices) {
    // Each device is tried in upper, lower and mixed case, with one or two extensions, with blanks
    // before an extension, and with trailing dots and blanks. Each form is tried both as a folder
    // in an absolute path and as a name in a relative one.
    for (const std::string& name :
         {device, lower(device), device.substr(0, 1) + lower(device.substr(1)), device + ".txt",
          lower(device) + ".tar.gz", device + " .log", device + "  ", device + ".", device + ". .",
          device + ".txt."}) {
      EXPECT_FALSE(WindowsPath::Parse("E:\\Games\\" + name + "\\x")) << name;
      EXPECT_FALSE(IsSafeRelativePath("Data\\" + name)) << name;
    }
  }
  // Near misses must stay plain names: a second digit or other character after the port, a bare
  // port prefix, CONIN or CONOUT without their one dollar sign, and a device name that is only
  // part of the base name.
  for (const char* name : {"COM10", "LPT00", "COM", "LPT", "CONIN", "CONOUT", "CONIN$$", "CON1",
                           "NULL", "xCON", "AUX_", "COM1x", "COM\xC2\xB4", "COM\xE2\x81\xB4",
                           "LPT\xC2\xB9\xC2\xB9", "COM1x.txt", "my CON.txt"}) {
    EXPECT_TRUE(WindowsPath::Parse(std::string("E:\\Games\\") + name)) << name;
    EXPECT_TRUE(IsSafeRelativePath(std::string("Data\\") + name)) << name;
  }
}

TEST(WindowsPath, IndexEntriesStayBeneathTheirFolder) {
  for (const char* entry : {"a.dat", "Bin\\Game.exe", "Data/Sub/x.pak", "Saves\\slot 1\\s.sav"}) {
    EXPECT_TRUE(IsSafeRelativePath(entry)) << entry;
  }
  // Refused: empty or rooted entries, drive-qualified entries, any climbing or dot-and-blank
  // component, a colon, a device name, a name ending in a dot, and a UNC path.
  for (const char* entry :
       {"", "\\x", "/x", "C:\\x", "C:x", "..\\x", "a\\..\\..\\x", "a/../b", "...\\x", ". .\\x",
        "x:stream", "NUL", "a\\con.txt", "a\\b.", "\\\\s\\h"}) {
    EXPECT_FALSE(IsSafeRelativePath(entry)) << entry;
  }
}

}  // namespace
}  // namespace ferrow
