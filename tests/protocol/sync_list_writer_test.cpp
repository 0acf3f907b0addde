/*
 * Checks WriteSyncList, which turns a SyncList into UTF-16 little-endian text with a leading FF FE
 * mark. The text has a [SYSTEM] section, a [LIST] line per entry in list order, and a [HASHES]
 * line per entry when every entry carries both hashes. Values a PC would misread make it throw
 * SyncListError. Decoded reads the bytes back through DecodeTextFile for comparison.
 */
#include "protocol/sync_list_writer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/text_file.h"

namespace ferrow::protocol {
namespace {

// Two entries with distinct non-zero ids and empty hashes, one with a non-ASCII name and path.
// With empty hashes, no [HASHES] section is written.
SyncList Valid() {
  SyncList list;
  list.drive_set = "GD";
  list.max_speed = 8;
  list.max_task = 2;
  list.port = 11443;
  list.entries.push_back({7, "Alpha", "Online", "2026-12-14", "1024", "D:\\Games\\Alpha", "", ""});
  list.entries.push_back({9, "星之海", "RPG", "2026-12-14", "2048", "D:\\Games\\星之海", "", ""});
  return list;
}

// On a decode failure, the reason is reported and an empty text is returned, so the caller's
// comparison fails as well.
std::string Decoded(const std::string& bytes) {
  const DecodedText text = DecodeTextFile(bytes, TextEncoding::kUtf8OrAnsi);
  EXPECT_TRUE(text) << text.reason;
  return text ? *text.text : std::string();
}

TEST(SyncListWriter, WritesUtf16WithMarkInListOrder) {
  const std::string bytes = WriteSyncList(Valid());
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
  EXPECT_EQ(Decoded(bytes),
            "[SYSTEM]\r\nDRIVESET=GD\r\nMAXSPEED=8\r\nMAXTASK=2\r\nPORT=11443\r\n"
            "DELFIRST=false\r\n[LIST]\r\n7=Alpha|Online|2026-12-14|1024|D:\\Games\\Alpha\r\n"
            "9=星之海|RPG|2026-12-14|2048|D:\\Games\\星之海\r\n");
}

TEST(SyncListWriter, KeyedListCarriesHashesOfEveryGame) {
  SyncList list = Valid();
  // A hash line reads id=torrent,index, with each hash kept as given, so the uppercase index hash
  // appears unchanged.
  for (auto& entry : list.entries) {
    entry.torrent_sha256 = std::string(64, 'a');
    entry.index_sha256 = std::string(64, 'B');
  }
  const std::string text = Decoded(WriteSyncList(list));
  EXPECT_NE(
      text.find("[HASHES]\r\n7=" + std::string(64, 'a') + "," + std::string(64, 'B') + "\r\n9="),
      std::string::npos)
      << text;
}

TEST(SyncListWriter, RefusesWhatPcsWouldMisread) {
  // Each case spoils one field of a valid list. Hashes must be on every entry or on none, and each
  // must pass as 64 hex digits. Ids must be non-zero and distinct, and 32768 is one past the
  // signed 16-bit range.
  const std::vector<std::pair<const char*, std::function<void(SyncList&)>>> cases = {
      {"PORT above the 16-bit signed range", [](SyncList& l) { l.port = 32768; }},
      {"PORT zero", [](SyncList& l) { l.port = 0; }},
      {"DRIVESET without a letter at its end", [](SyncList& l) { l.drive_set = "D:"; }},
      {"empty DRIVESET", [](SyncList& l) { l.drive_set.clear(); }},
      {"bar in a name", [](SyncList& l) { l.entries[0].name = "A|B"; }},
      {"line end in a category", [](SyncList& l) { l.entries[0].category = "A\r\n9=x"; }},
      {"NUL in a path", [](SyncList& l) { l.entries[0].path = std::string("D:\\G\0x", 6); }},
      {"path without a drive", [](SyncList& l) { l.entries[0].path = "\\\\host\\share"; }},
      {"id zero", [](SyncList& l) { l.entries[0].id = 0; }},
      {"id twice", [](SyncList& l) { l.entries[1].id = 7; }},
      {"malformed UTF-8", [](SyncList& l) { l.entries[0].name = "\xC3("; }},
      {"hashes for one game only",
       [](SyncList& l) {
         l.entries[0].torrent_sha256 = std::string(64, 'a');
         l.entries[0].index_sha256 = std::string(64, 'a');
       }},
      {"a short hash",
       [](SyncList& l) {
         for (auto& e : l.entries) e.torrent_sha256 = e.index_sha256 = "abc";
       }},
  };
  for (const auto& [name, spoil] : cases) {
    SyncList list = Valid();
    spoil(list);
    EXPECT_THROW(WriteSyncList(list), SyncListError) << name;
  }
}

}  // namespace
}  // namespace ferrow::protocol
