/*
 * Tests the error log. Each record becomes an INI value in the Error section of Error.Log, keyed
 * by the clock's time to the second. The file is restarted once it passes kErrorLogCap, and a log
 * that cannot be written is skipped. ManualClock fixes the time and each Sandbox holds the log.
 */
#include "common/error_log.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/ini_mod.h"
#include "tests/support/manual_clock.h"
#include "tests/support/sandbox.h"

namespace ferrow {
namespace {

TEST(NowText, FormatsZeroPadded) {
  testing::ManualClock clock({2026, 3, 4, 5, 6, 7});
  EXPECT_EQ(NowText(), "2026-03-04 05:06:07");
}

TEST(ErrorLog, RecordFormatAndSameSecondReplaces) {
  testing::Sandbox box;
  testing::ManualClock clock({2026, 12, 13, 10, 0, 0});
  WriteErrorLog("SockSend", 10054, "first");
  WriteErrorLog("DownList", 0, "second");
  const std::string log = box.PathOf("Error.Log");
  // Both records got the key 10:00:00, so the second write replaced the first; the value holds ID,
  // then Description, then Path.
  EXPECT_EQ(ReadIni(log, "Error", "2026-12-13 10:00:00"), "ID:0 Description:second Path:DownList");
  clock.Advance(1);
  WriteErrorLog("SockGet", 7, "third");
  EXPECT_EQ(ReadIni(log, "Error", "2026-12-13 10:00:01"), "ID:7 Description:third Path:SockGet");
  EXPECT_EQ(ReadIni(log, "Error", "2026-12-13 10:00:00"), "ID:0 Description:second Path:DownList");
}

TEST(ErrorLog, CapStartsANewFileThatKeepsTheNewestRecord) {
  testing::Sandbox box;
  testing::ManualClock clock;
  const std::string big(2000, 'x');
  std::string last_key;
  // Keeps writing while another 2000-character record plus about 100 characters of key and labels
  // still fits, so the write after the loop is the one that crosses the cap.
  while (box.ReadFile("Error.Log").size() + 2100 < kErrorLogCap) {
    clock.Advance(1);
    WriteErrorLog("Fill", 1, big);
  }
  clock.Advance(1);
  last_key = NowText();
  WriteErrorLog("CheckOver", 9, big);  // pushes the file over the cap
  const std::string content = box.ReadFile("Error.Log");
  // Staying under 4000 bytes shows the earlier records were dropped, leaving little beyond the one
  // 2000-character record.
  EXPECT_LT(content.size(), 4000u);
  EXPECT_EQ(ReadIni(box.PathOf("Error.Log"), "Error", last_key),
            "ID:9 Description:" + big + " Path:CheckOver");
}

TEST(ErrorLog, UnwritableLogIsSkippedSilently) {
  testing::Sandbox box;
  // Writing a file inside Error.Log makes that path a folder, so the log cannot be opened as a
  // file.
  box.WriteFile("Error.Log\\inner", "a folder stands where the log should be");
  WriteErrorLog("Tag", 1, "lost");  // must neither throw nor crash
  EXPECT_EQ(box.ReadFile("Error.Log\\inner"), "a folder stands where the log should be");
  // Once the log can be written again, records arrive.
  std::filesystem::remove_all(box.NativeOf("Error.Log"));
  WriteErrorLog("Tag", 2, "kept");
  EXPECT_NE(box.ReadFile("Error.Log").find("=ID:2 Description:kept Path:Tag"), std::string::npos);
}

}  // namespace
}  // namespace ferrow
