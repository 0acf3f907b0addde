// Keep lists as cafés write them: the marks and line ends editors use, "/" for "\", a leading
// "\", spaces and tabs around a line; and the lines that name nothing, told once per sync.
#include "client/folders/keep_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/folders/read_date3.h"
#include "client/folders/unmatched_keep_lines.h"
#include "common/failure.h"
#include "common/text_file.h"
#include "platform/fs.h"
#include "tests/lab/game_fixture.h"

namespace ferrow::client {
namespace {

using namespace std::string_literals;
using Lines = std::vector<std::string>;

TEST(KeepList, LinesAsCafesWriteThem) {
  struct Case {
    const char* name;
    std::string text;
    Lines lines;
  };
  const std::vector<Case> cases = {
      {"CR LF", "Save\\*.*\r\nUser\\Profile\r\n", {"Save\\*.*", "User\\Profile"}},
      {"LF only", "Save\\*.*\nUser\\Profile\n", {"Save\\*.*", "User\\Profile"}},
      {"CR only", "Save\\*.*\rUser\\Profile", {"Save\\*.*", "User\\Profile"}},
      {"line ends mixed, blank lines dropped", "a\r\n\r\n\nb\r\rc\n\r", {"a", "b", "c"}},
      {"slashes", "Save/*.*\r\nUser/Profile/\r\n", {"Save\\*.*", "User\\Profile\\"}},
      {"a leading separator", "\\Save\\*.*\r\n/User\r\n\\\\x", {"Save\\*.*", "User", "x"}},
      {"spaces and tabs around",
       " \tSave\\*.* \t\r\n\tmy game.ini  ",
       {"Save\\*.*", "my game.ini"}},
      {"spaces inside stay", "My Saves\\slot 1.sav", {"My Saves\\slot 1.sav"}},
      {"a line of blanks or separators only", " \t\r\n\\\r\n/", {}},
      {"Chinese names", "存档\\*.*\r\n配置.ini", {"存档\\*.*", "配置.ini"}},
  };
  for (const Case& c : cases) EXPECT_EQ(KeepListLines(c.text), c.lines) << c.name;
}

TEST(KeepList, FilesInEachEncodingEditorsWrite) {
  struct Case {
    const char* name;
    std::string bytes;
    Lines lines;
  };
  const Lines save = {"SAVE\\*.*"};
  const std::vector<Case> cases = {
      {"no mark", "SAVE\\*.*\r\n", save},
      {"UTF-8 mark", "\xEF\xBB\xBFSAVE\\*.*\r\n", save},
      {"UTF-16LE mark", Utf16LeFileBytes("SAVE\\*.*\r\n"), save},
      {"UTF-16BE mark", "\xFE\xFF\0S\0A\0V\0E\0\\\0*\0.\0*\0\r\0\n"s, save},
      {"Chinese in UTF-8 without a mark", "存档\\*.*", {"存档\\*.*"}},
      {"Chinese in UTF-16LE", Utf16LeFileBytes("存档/*.*\n"), {"存档\\*.*"}},
      {"a mark alone", "\xEF\xBB\xBF", {}},
  };
  for (const Case& c : cases) {
    testing::Sandbox box;
    box.WriteFile("NoKillDir.dat", c.bytes);
    EXPECT_EQ(ReadKeepList(box.PathOf("NoKillDir.dat")), c.lines) << c.name;
  }
}

TEST(KeepList, MissingOrEmptyNamesNothingAndUnreadableIsRefused) {
  testing::Sandbox box;
  EXPECT_EQ(ReadKeepList(box.PathOf("NoKillDir.dat")), Lines{});
  box.WriteFile("NoKillDir.dat", "");
  EXPECT_EQ(ReadKeepList(box.PathOf("NoKillDir.dat")), Lines{});
  for (const std::string& bytes : {"\xFF\xFES\0A"s, "\xEF\xBB\xBF\xC0\xAF"s, "a\0b"s}) {
    box.WriteFile("NoKillDir.dat", bytes);
    EXPECT_THROW(ReadKeepList(box.PathOf("NoKillDir.dat")), Failure);
  }
  platform::RemoveFile(box.PathOf("NoKillDir.dat"));
  box.WriteFile("NoKillDir.dat\\inside", "a folder in the list's place");
  EXPECT_THROW(ReadKeepList(box.PathOf("NoKillDir.dat")), Failure);
}

// Lines noted by the clean-ups of earlier tests are told into a log of their own.
void ForgetNotedLines() {
  testing::Sandbox elsewhere;
  ReportUnmatchedKeepLines();
}

// The keep lists serve every game: a line is told when it named nothing in every folder of
// the sync, once, and forgotten after.
TEST(UnmatchedKeepLines, ToldOncePerSyncWhenNoFolderHadIt) {
  ForgetNotedLines();
  testing::GameFixture game;
  NoteKeepLines("NoKillDir.dat", {"Save\\*.*", "Maps\\*.*", "Never\\*.*"}, {true, false, false});
  NoteKeepLines("NoKillFile.dat", {"a.ini", "b.ini"}, {false, false});
  NoteKeepLines("NoKillDir.dat", {"Maps\\*.*", "Never\\*.*"}, {true});  // a second game
  EXPECT_TRUE(game.ErrorRecords().empty());
  ReportUnmatchedKeepLines();
  auto records = game.ErrorRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_NE(records[0].find("Description:Keep-list lines that name nothing in the synced game "
                            "folders: NoKillDir.dat \"Never\\*.*\"; NoKillFile.dat \"a.ini\"; "
                            "NoKillFile.dat \"b.ini\" Path:KeepList"),
            std::string::npos)
      << records[0];
  // The next sync tells its own lines only (its record may replace the first one: records
  // of one second replace each other).
  NoteKeepLines("NoKillDir.dat", {"Fresh\\*.*"}, {false});
  ReportUnmatchedKeepLines();
  records = game.ErrorRecords();
  ASSERT_FALSE(records.empty());
  EXPECT_NE(records.back().find(": NoKillDir.dat \"Fresh\\*.*\" Path:KeepList"), std::string::npos)
      << records.back();
}

// After a clean-up, each line of the keep lists as read counts as naming something when it
// named a file or folder there, whatever else kept it too.
TEST(UnmatchedKeepLines, NotedByTheCleanUp) {
  ForgetNotedLines();
  testing::GameFixture game;
  game.Both("Save\\slot.sav", "in the package too");
  game.Client("Saves\\mine.sav", "local");
  game.Client("config.ini", "local");
  game.Box().WriteFile("NoKillDir.dat", Utf16LeFileBytes("/saves/*.*\nSave\nNoSuch\\*.*\n"));
  game.Box().WriteFile("NoKillFile.dat", "\\config.ini \r\ngone.ini");
  game.Publish(5);
  EXPECT_TRUE(ReadDate3(5, game.Game(), game.Figures()));
  EXPECT_TRUE(game.Exists("Saves\\mine.sav"));
  EXPECT_TRUE(game.Exists("config.ini"));
  EXPECT_TRUE(game.ErrorRecords().empty());
  ReportUnmatchedKeepLines();
  const auto records = game.ErrorRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_NE(records[0].find(": NoKillDir.dat \"NoSuch\\*.*\"; NoKillFile.dat \"gone.ini\" Path:"),
            std::string::npos)
      << records[0];
}

}  // namespace
}  // namespace ferrow::client
