// The Windows side of open_beneath.h (the Linux side is tested with the engine's disk I/O).
#ifdef _WIN32

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/open_beneath.h"
#include "tests/support/sandbox.h"

namespace ferrow::platform {
namespace {

std::string ReadAll(const OpenedEntry& file) {
  std::string bytes(64, '\0');
  DWORD got = 0;
  if (!ReadFile(file.native(), bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr)) {
    return "(unreadable)";
  }
  bytes.resize(got);
  return bytes;
}

TEST(OpenBeneath, OpensAndCreatesBelowTheHeldFolderOnly) {
  testing::Sandbox box;
  box.WriteFile("game\\Data\\a.pak", "game data");
  box.WriteFile("game\\file.txt", "a file");
  const OpenedEntry game = PinFolderAt(box.PathOf("game"));
  ASSERT_TRUE(game.valid());
  EXPECT_FALSE(PinFolderAt(box.PathOf("game\\file.txt")).valid());
  EXPECT_FALSE(PinFolderAt(box.PathOf("missing")).valid());

  const OpenBeneathOptions read{OpenMode::kRead, false};
  EXPECT_EQ(ReadAll(OpenFileBeneath(game, "Data/a.pak", read)), "game data");
  EXPECT_EQ(ReadAll(OpenFileBeneath(game, "Data\\a.pak", read)), "game data");
  struct Refused {
    const char* relative;
    OpenBeneathOptions options;
  };
  const Refused refused[] = {
      {"", read},
      {"Data", read},                // a folder
      {"missing.pak", read},         // not created unless asked
      {"Data\\..\\file.txt", read},  // ".." anywhere
      {".\\file.txt", read},
      {"..\\game\\file.txt", {OpenMode::kReadWrite, true}},
      {"file.txt\\x", {OpenMode::kReadWrite, true}},  // a file on the way
      {"Data\\a.pak.", read},                         // an exact name, not "a.pak"
  };
  for (const Refused& r : refused) {
    EXPECT_FALSE(OpenFileBeneath(game, r.relative, r.options).valid()) << r.relative;
  }

  OpenedEntry made = OpenFileBeneath(game, "New\\Deeper\\b.pak", {OpenMode::kReadWrite, true});
  ASSERT_TRUE(made.valid());
  DWORD wrote = 0;
  ASSERT_TRUE(WriteFile(made.native(), "new", 3, &wrote, nullptr));
  made.Close();
  EXPECT_FALSE(made.valid());
  EXPECT_EQ(box.ReadFile("game\\New\\Deeper\\b.pak"), "new");
}

// The held folder cannot be renamed: a folder swapped for a junction meanwhile is impossible.
TEST(OpenBeneath, AHeldFolderStaysWhereItIs) {
  testing::Sandbox box;
  box.WriteFile("game\\a.pak", "a");
  {
    OpenedEntry game = PinFolderAt(box.PathOf("game"));
    ASSERT_TRUE(game.valid());
    EXPECT_FALSE(MoveFileExA(box.NativeOf("game").c_str(), box.NativeOf("moved").c_str(), 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  }
  const std::string from = box.NativeOf("game");
  const std::string to = box.NativeOf("moved");
  EXPECT_TRUE(MoveFileExA(from.c_str(), to.c_str(), 0));  // once let go
}

}  // namespace
}  // namespace ferrow::platform

#endif  // _WIN32
