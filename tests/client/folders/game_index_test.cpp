/*
 * Tests that KeepGameIndex copies a sync's index file into a game folder as LumoraPkg.idx, and
 * that DropGameIndex removes it. Both report success as a bool. A folder that is not a game
 * folder, or a missing source, gets nothing written. A link standing where the index goes is
 * replaced or removed itself, never followed. A game folder swapped for a link is refused
 * outright.
 */
#include "client/folders/game_index.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/config.h"
#include "tests/lab/game_fixture.h"

namespace ferrow::client {
namespace {

namespace fs = std::filesystem;
using testing::GameFixture;

TEST(GameIndex, WrittenAndRemovedInTheGameFolderOnly) {
  GameFixture game;
  game.Client("Bin\\Game.exe", "game");
  // The old index is longer than the new one, so the check below shows the file is replaced whole
  // rather than overwritten in place.
  game.Client("LumoraPkg.idx", "the last sync's index, longer");
  game.Box().WriteFile("SyncTemp\\5.idx", "the new index");
  const std::string source = game.Box().PathOf("SyncTemp\\5.idx");

  EXPECT_TRUE(KeepGameIndex(game.Game(), source));
  EXPECT_EQ(game.Read("LumoraPkg.idx"), "the new index");
  // A trailing separator names the same game folder.
  EXPECT_TRUE(KeepGameIndex(game.Game() + "\\", source));
  EXPECT_FALSE(KeepGameIndex(game.Game(), game.Box().PathOf("SyncTemp\\missing.idx")));
  EXPECT_FALSE(KeepGameIndex(game.Box().PathOf("Games\\Missing"), source));
  // The application directory's parent is no game folder.
  EXPECT_FALSE(KeepGameIndex(game.Box().Path(), source));
  EXPECT_FALSE(fs::exists(game.Box().NativeOf("LumoraPkg.idx")));

  // The index is removed while the game's other files stay.
  EXPECT_TRUE(DropGameIndex(game.Game()));
  EXPECT_FALSE(game.Exists("LumoraPkg.idx"));
  // A second drop finds nothing and returns false.
  EXPECT_FALSE(DropGameIndex(game.Game()));
  EXPECT_EQ(game.Read("Bin\\Game.exe"), "game");
}

// A game folder swapped for a link receives nothing; a link in the index's place is
// replaced or removed itself.
TEST(GameIndex, NeverThroughALink) {
  if (platform::kWindows) GTEST_SKIP() << "symbolic links need a privilege on Windows";
  GameFixture game;
  game.Client("Bin\\Game.exe", "game");
  game.Box().WriteFile("Elsewhere\\LumoraPkg.idx", "not the game's");
  game.Box().WriteFile("Elsewhere\\precious.txt", "keep me");
  game.Box().WriteFile("SyncTemp\\5.idx", "the new index");
  const std::string source = game.Box().PathOf("SyncTemp\\5.idx");

  fs::create_symlink(game.Box().NativeOf("Elsewhere\\precious.txt"),
                     game.Box().NativeOf("Games\\Game\\LumoraPkg.idx"));
  EXPECT_TRUE(KeepGameIndex(game.Game(), source));
  // The link itself became a regular file holding the new index; precious.txt is checked at the
  // end.
  EXPECT_FALSE(fs::is_symlink(game.Box().NativeOf("Games\\Game\\LumoraPkg.idx")));
  EXPECT_EQ(game.Read("LumoraPkg.idx"), "the new index");
  fs::remove(game.Box().NativeOf("Games\\Game\\LumoraPkg.idx"));
  fs::create_symlink(game.Box().NativeOf("Elsewhere\\precious.txt"),
                     game.Box().NativeOf("Games\\Game\\LumoraPkg.idx"));
  EXPECT_TRUE(DropGameIndex(game.Game()));
  // symlink_status looks at the link itself, whereas exists on a path follows a link to its
  // target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(game.Box().NativeOf("Games\\Game\\LumoraPkg.idx"))));

  // The real folder is moved aside so Games\Game becomes a link to Elsewhere, which has an index
  // of its own.
  fs::rename(game.Box().NativeOf("Games\\Game"), game.Box().NativeOf("Games\\Moved"));
  fs::create_directory_symlink(game.Box().NativeOf("Elsewhere"),
                               game.Box().NativeOf("Games\\Game"));
  EXPECT_FALSE(KeepGameIndex(game.Game(), source));
  EXPECT_FALSE(DropGameIndex(game.Game()));
  EXPECT_EQ(game.Box().ReadFile("Elsewhere\\LumoraPkg.idx"), "not the game's");
  EXPECT_EQ(game.Box().ReadFile("Elsewhere\\precious.txt"), "keep me");
}

}  // namespace
}  // namespace ferrow::client
