// The record of the game folders the server has listed: what it names after complete and
// incomplete writes, and how it grows.
#include "client/folders/listed_folders.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/sandbox.h"

namespace ferrow::client {
namespace {

using Folders = std::vector<std::string>;

// Only a record written whole names folders: a cut, an altered count or any line that is not
// a canonical game folder makes the whole record name nothing.
TEST(ListedFoldersRecord, OnlyACompleteRecordNamesFolders) {
  const std::string whole = FormatListedFolders({"E:\\Games\\Starfall", "E:\\游戏\\星空"});
  EXPECT_EQ(whole, "Ferrow listed game folders 1\nE:\\Games\\Starfall\nE:\\游戏\\星空\nend 2\n");
  const struct {
    const char* name;
    std::string bytes;
    std::optional<Folders> folders;
  } cases[] = {
      {"whole", whole, Folders{"E:\\Games\\Starfall", "E:\\游戏\\星空"}},
      {"none listed", "Ferrow listed game folders 1\nend 0\n", Folders{}},
      {"empty file", "", std::nullopt},
      {"cut before its end", whole.substr(0, whole.find("end")), std::nullopt},
      {"cut inside the last line", whole.substr(0, whole.size() - 1), std::nullopt},
      {"cut inside a folder", whole.substr(0, 40), std::nullopt},
      {"a count that differs", "Ferrow listed game folders 1\nE:\\Games\\A\nend 2\n", std::nullopt},
      {"bytes after its end", whole + "E:\\Games\\B\n", std::nullopt},
      {"another header", "Ferrow listed game folders 2\nend 0\n", std::nullopt},
      {"CR LF line ends", "Ferrow listed game folders 1\r\nend 0\r\n", std::nullopt},
      {"a relative path", "Ferrow listed game folders 1\nGames\\A\nend 1\n", std::nullopt},
      {"a drive root", "Ferrow listed game folders 1\nE:\\\nend 1\n", std::nullopt},
      {"a text not canonical", "Ferrow listed game folders 1\nE:/Games/A\nend 1\n", std::nullopt},
      {"a hostile path", "Ferrow listed game folders 1\nE:\\Games\\..\nend 1\n", std::nullopt},
      {"an empty line", "Ferrow listed game folders 1\n\nend 1\n", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseListedFolders(c.bytes), c.folders) << c.name;
  }
}

TEST(ListedFoldersRecord, AFolderListedAgainMovesToTheEndAndTheOldestGoFirst) {
  EXPECT_EQ(MergeListedFolders({"E:\\A", "E:\\B", "E:\\C"}, {"e:\\b", "E:\\D"}, 3),
            (Folders{"E:\\C", "e:\\b", "E:\\D"}));
  EXPECT_EQ(MergeListedFolders({}, {"E:\\A", "E:\\A"}), Folders{"E:\\A"});
  // At the bound a record stays readable.
  Folders many;
  for (std::size_t i = 0; i <= kListedFoldersKept; ++i)
    many.push_back("E:\\G\\" + std::to_string(i));
  const Folders kept = MergeListedFolders({}, many);
  ASSERT_EQ(kept.size(), kListedFoldersKept);
  EXPECT_EQ(kept.front(), "E:\\G\\1");
  EXPECT_EQ(ParseListedFolders(FormatListedFolders(kept)), kept);
  many.push_back("E:\\G\\one more");
  EXPECT_EQ(ParseListedFolders(FormatListedFolders(many)), std::nullopt);
}

// The record in the application directory outlives every sync list; a record that does not
// parse names nothing and is started anew at the next list, with a record of why.
TEST(ListedFoldersRecord, KeptInTheApplicationDirectory) {
  testing::Sandbox app;  // the application directory
  EXPECT_FALSE(IsListedGameFolder("E:\\Games\\A"));
  RecordListedFolders({"E:\\Games\\A"});
  RecordListedFolders({"E:\\Games\\B"});
  EXPECT_TRUE(IsListedGameFolder("E:\\Games\\A"));
  EXPECT_TRUE(IsListedGameFolder("e:\\GAMES\\b"));
  EXPECT_FALSE(IsListedGameFolder("E:\\Games"));
  EXPECT_EQ(app.ReadFile("ListedFolders.dat"),
            FormatListedFolders({"E:\\Games\\A", "E:\\Games\\B"}));

  const std::string whole = app.ReadFile("ListedFolders.dat");
  app.WriteFile("ListedFolders.dat", whole.substr(0, whole.size() - 3));
  EXPECT_FALSE(IsListedGameFolder("E:\\Games\\A"));
  RecordListedFolders({"E:\\Games\\C"});
  EXPECT_FALSE(IsListedGameFolder("E:\\Games\\A"));
  EXPECT_TRUE(IsListedGameFolder("E:\\Games\\C"));
  EXPECT_NE(app.ReadFile("Error.Log").find("ListedFolders.dat unreadable: started anew"),
            std::string::npos);
}

}  // namespace
}  // namespace ferrow::client
