/*
 * Tests FastSCan, which compares the server's published index of a game with the client's own
 * index and fills a map with one byte per piece, where 0 means the piece must be fetched, and
 * returns 1 on success or 0 with one error record. Each test builds both sides with GameFixture,
 * publishes the server's index under kId, runs the check through Scan with the fixture's torrent
 * figures, and reads the map through Fetched. The failure table feeds hand-written indexes and
 * figures to the check's validation. The last two tests cover CompareTags and CompareBlocks, the
 * per-file and per-block comparisons.
 */
#include "client/p2p/fast_scan.h"

#include <gtest/gtest.h>

#include <set>

#include "client/folders/file_helpers.h"
#include "common/failure.h"
#include "platform/event_loop.h"
#include "protocol/packet_codec.h"
#include "tests/lab/game_fixture.h"

namespace ferrow::client {
namespace {

using testing::GameFixture;

// The piece size of the fixtures with big files, so a big file's block and a piece have the same
// length.
constexpr std::uint32_t kMiB = 1048576;
// The game id, which names the server's index "SyncTemp\\7.idx" and shows up in error records as
// "GameId:7".
constexpr std::int32_t kId = 7;

// The indexes of the pieces the map says to fetch.
std::set<std::size_t> Fetched(const std::vector<std::uint8_t>& map) {
  std::set<std::size_t> pieces;
  for (std::size_t k = 0; k < map.size(); ++k) {
    if (map[k] == 0) pieces.insert(k);
  }
  return pieces;
}

// The figures come from the fixture's callback, which gives the check the file count, the piece
// count and the piece size of the published torrent.
std::int32_t Scan(GameFixture& game, std::vector<std::uint8_t>& map) {
  return FastSCan(game.TorrentPath(kId), map, game.Game(), kId, game.Figures());
}

// This test leaves out game.Synced(), so the client has no index of its own. The check then
// returns 0 without creating the missing empty file, and it writes no error record.
TEST(FastSCan, WithoutLocalIndexTouchesNothing) {
  GameFixture game;
  game.Server("data.bin", std::string(40000, 'd'));
  game.Server("Empty\\zero.dat", "");
  game.Client("data.bin", std::string(40000, 'd'));
  game.Publish(kId);
  std::vector<std::uint8_t> map;
  EXPECT_EQ(Scan(game, map), 0);
  EXPECT_FALSE(game.Exists("Empty\\zero.dat"));
  EXPECT_TRUE(game.ErrorRecords().empty());
}

TEST(FastSCan, UnchangedFolderNeedsNoPiece) {
  GameFixture game(kMiB);
  game.Both("a.txt", "alpha");
  game.Both("Sub\\zero.dat", "");
  game.Both("Sub\\mid.bin", std::string(3 * kMiB + 17, 'm'));
  game.Both("z.big", std::string(11 * kMiB + 3, 'z'));
  game.Synced();
  const protocol::Package server = game.Publish(kId);
  std::vector<std::uint8_t> map;
  // The posted task can only run if the check pumps the event loop while it works, so `served`
  // being true proves that it did.
  bool served = false;  // events are handled while the check runs
  platform::EventLoop::Current().Post([&] { served = true; });
  ASSERT_EQ(Scan(game, map), 1);
  EXPECT_TRUE(served);
  // The map has one entry per piece of the server's package, even when no piece is needed.
  EXPECT_EQ(map.size(), server.PieceCount());
  EXPECT_TRUE(Fetched(map).empty());
}

TEST(FastSCan, UnchangedSmallFileWithOtherTimeGetsTheIndexTime) {
  GameFixture game;
  game.Both("a.txt", "alpha");
  game.Synced();
  game.Publish(kId);
  // The file's time changes after Synced, so the two indexes still agree. The check fetches
  // nothing and puts the index's time back on the file.
  SetFileTimes(game.GameFile("a.txt"), "12345*30000000");
  std::vector<std::uint8_t> map;
  ASSERT_EQ(Scan(game, map), 1);
  EXPECT_TRUE(Fetched(map).empty());
  std::uint64_t size = 0;
  std::string time;
  GetFileInfo(game.GameFile("a.txt"), size, time);
  EXPECT_EQ(time, FileTimeText(testing::kSyncedTime));
}

TEST(FastSCan, ChangedSmallFilesAreFetchedWholeWithThePieceAfterThem) {
  constexpr std::uint32_t kPiece = 16384;
  GameFixture game(kPiece);
  // With 16384-byte pieces, a.bin fills bytes 0-49151, b.bin fills 49152-81919 (pieces 3-4) and
  // c.bin fills 81920-82019 (piece 5), so there are 6 pieces. Piece 3 is fetched only because it
  // follows the changed a.bin, while piece 4 stays.
  game.Server("a.bin", std::string(3 * kPiece, 'n'));  // changed: pieces 0-2, and 3 after it
  game.Client("a.bin", std::string(3 * kPiece, 'o'));
  game.Both("b.bin", std::string(2 * kPiece, 'b'));  // unchanged: pieces 3-4
  game.Server("c.bin", std::string(100, 'c'));       // missing on the client: piece 5
  game.Server("New\\Deeper\\zero.dat", "");          // missing empty file: created
  game.Synced();
  game.Publish(kId);
  std::vector<std::uint8_t> map;
  ASSERT_EQ(Scan(game, map), 1);
  EXPECT_EQ(map.size(), 6u);
  EXPECT_EQ(Fetched(map), (std::set<std::size_t>{0, 1, 2, 3, 5}));
  EXPECT_TRUE(game.Exists("New\\Deeper\\zero.dat"));
  EXPECT_EQ(game.Read("New\\Deeper\\zero.dat"), "");
}

TEST(FastSCan, ChangedBigFileBlockMarksItsPieces) {
  // The big file follows a small one; its block 1 differs. At a piece boundary it is one
  // piece; one byte later the block straddles two.
  struct Case {
    std::uint32_t prefix;
    std::set<std::size_t> fetched;
  };
  // b.big's block 1 covers bytes kMiB to 2 kMiB of the file. After a 2 MiB prefix that block sits
  // at 3-4 MiB of the package, which is piece 3 alone. After 2 MiB + 1 it runs from 3 MiB + 1 to 4
  // MiB + 1 and so touches pieces 3 and 4.
  for (const Case& c : {Case{2 * kMiB, {3}}, Case{2 * kMiB + 1, {3, 4}}}) {
    SCOPED_TRACE(c.prefix);
    GameFixture game(kMiB);
    game.Both("a.bin", std::string(c.prefix, 'a'));
    game.ServerZeros("b.big", 11 * kMiB);
    game.ClientZeros("b.big", 11 * kMiB);
    game.Synced();
    // The 7 bytes at kMiB + 10 lie inside block 1, so only that block's hash differs between the
    // indexes.
    game.Patch(true, "b.big", kMiB + 10, "changed");
    game.Publish(kId);
    std::vector<std::uint8_t> map;
    ASSERT_EQ(Scan(game, map), 1);
    EXPECT_EQ(Fetched(map), c.fetched);
  }
}

TEST(FastSCan, BigFileLongerOnDiskIsCutFirst) {
  GameFixture game(kMiB);
  game.ServerZeros("b.big", 11 * kMiB);
  game.ClientZeros("b.big", 11 * kMiB);
  game.Synced();
  // The extra 5000 bytes are written after Synced, so both indexes still list 11 blocks. The file
  // is cut back to 11 MiB, and no block needs fetching.
  game.ClientZeros("b.big", 11 * kMiB + 5000);
  game.Publish(kId);
  std::vector<std::uint8_t> map;
  ASSERT_EQ(Scan(game, map), 1);
  EXPECT_TRUE(Fetched(map).empty());
  EXPECT_EQ(platform::FileSize(game.GameFile("b.big")), std::optional<std::uint64_t>(11 * kMiB));
}

TEST(FastSCan, BlocksMissingLocallyAreFetched) {
  // The local index lists fewer blocks than the server's.
  GameFixture game(kMiB);
  game.ServerZeros("b.big", 13 * kMiB);
  game.ClientZeros("b.big", 11 * kMiB);
  game.Synced();
  game.Publish(kId);
  std::vector<std::uint8_t> map;
  ASSERT_EQ(Scan(game, map), 1);
  // b.big is the only file, so block k is piece k. The 13 server blocks against 11 local ones
  // leave blocks 11 and 12 to fetch.
  EXPECT_EQ(Fetched(map), (std::set<std::size_t>{11, 12}));
}

TEST(FastSCan, BigFileShorterOnDiskThanItsOwnIndexFetchesItsMissingBlocks) {
  // The local index still says the whole file is there; the disk holds 5.5 blocks of it.
  GameFixture game(kMiB);
  game.ServerZeros("b.big", 11 * kMiB);
  game.ClientZeros("b.big", 11 * kMiB);
  game.Synced();
  game.ClientZeros("b.big", 5 * kMiB + kMiB / 2);
  game.Publish(kId);
  std::vector<std::uint8_t> map;
  ASSERT_EQ(Scan(game, map), 1);
  // Of 5.5 MiB, blocks 0-4 are whole. Block 5 is partial and blocks 6-10 are absent, so pieces 5
  // to 10 are fetched even though the local index lists them.
  EXPECT_EQ(Fetched(map), (std::set<std::size_t>{5, 6, 7, 8, 9, 10}));
}

// Writes a packed index text where the server's index goes, replacing the builder's.
void WriteRawIndex(GameFixture& game, const std::string& text) {
  // The same steps a packet text goes through: UTF-8 bytes, then the packet compression. A failing
  // ASSERT here only leaves this helper.
  protocol::Bytes bytes = protocol::UTF8Encode(text);
  ASSERT_TRUE(protocol::CompressPacket(bytes));
  game.Box().WriteFile("SyncTemp\\" + std::to_string(kId) + ".idx",
                       std::string(bytes.begin(), bytes.end()));
}

TEST(FastSCan, BadServerIndexOrTorrentFailsWithOneRecord) {
  struct Case {
    const char* name;
    std::string index;  // empty: keep the builder's index
    TorrentFigures figures;
    bool untouched = false;  // refused before any file is touched
  };
  // The rest of an entry after its path: size 5, time 1*1, tag. Cases splice it after a bad path
  // to keep the entry well formed.
  const std::string t = "|5|1*1|tag\r\n";
  // The figures are {file count, piece count, piece size}. Cases marked untouched must be refused
  // before zero.dat, which is missing on the client, gets created. "past the last piece" needs 3
  // pieces of 16384 for 40000 bytes but is given 1. "big file without blocks" gets the 1221 pieces
  // that 20000000 bytes need, so only its empty block list is wrong.
  const std::vector<Case> cases = {
      {"parent component",
       "[FILELIST]\r\n1=zero.dat|0|1*1|t\r\n2=a\\..\\..\\x" + t + "[BIGFILELIST]\r\n",
       {2, 1, 16384},
       true},
      {"windows parent",
       "[FILELIST]\r\n1=zero.dat|0|1*1|t\r\n2=... \\x" + t + "[BIGFILELIST]\r\n",
       {2, 1, 16384},
       true},
      {"absolute",
       "[FILELIST]\r\n1=zero.dat|0|1*1|t\r\n2=\\etc\\x" + t + "[BIGFILELIST]\r\n",
       {2, 1, 16384},
       true},
      {"drive",
       "[FILELIST]\r\n1=zero.dat|0|1*1|t\r\n2=C:x" + t + "[BIGFILELIST]\r\n",
       {2, 1, 16384},
       true},
      {"more entries than files", "", {1, 1, 16384}},
      {"fewer entries than files", "", {3, 1, 16384}},
      {"case twins",
       "[FILELIST]\r\n1=zero.dat|0|1*1|t\r\n2=ZERO.DAT" + t + "[BIGFILELIST]\r\n",
       {2, 1, 16384},
       true},
      {"no BIGFILELIST", "[FILELIST]\r\n1=zero.dat|0|1*1|t\r\n2=a.txt" + t, {2, 1, 16384}},
      {"short entry",
       "[FILELIST]\r\n1=zero.dat|0|1*1|t\r\n2=a.txt|5\r\n[BIGFILELIST]\r\n",
       {2, 1, 16384},
       true},
      {"piece size 0", "", {2, 1, 0}},
      {"past the last piece",
       "[FILELIST]\r\n1=zero.dat|0|1*1|t\r\n2=a.txt|40000|1*1|t\r\n[BIGFILELIST]\r\n",
       {2, 1, 16384}},
      {"big file without blocks",
       "[FILELIST]\r\n1=zero.dat|0|1*1|t\r\n2=a.txt|20000000|1*1|t\r\n[BIGFILELIST]\r\n",
       {2, 1221, 16384}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GameFixture game;
    game.Server("zero.dat", "");
    game.Both("a.txt", "alpha");
    game.Synced();
    game.Publish(kId);
    game.Client("a.txt", "changed text");  // marks its piece when the check gets that far
    if (!c.index.empty()) WriteRawIndex(game, c.index);
    std::vector<std::uint8_t> map;
    const TorrentFigures figures = c.figures;
    EXPECT_EQ(FastSCan(game.TorrentPath(kId), map, game.Game(), kId,
                       [&](const std::string&) { return std::optional(figures); }),
              0);
    const auto records = game.ErrorRecords();
    ASSERT_EQ(records.size(), 1u);
    // The one record names the game id and the failing function, whatever the cause.
    EXPECT_NE(records[0].find("Path:GameId:7 FastSCan"), std::string::npos) << records[0];
    if (c.untouched) {
      EXPECT_FALSE(game.Exists("zero.dat"));
    }
  }
}

TEST(FastSCan, UnreadableTorrentFails) {
  GameFixture game;
  game.Both("a.txt", "alpha");
  game.Synced();
  game.Publish(kId);
  std::vector<std::uint8_t> map;
  // A torrent whose figures cannot be read fails the same way, with one record.
  EXPECT_EQ(FastSCan(game.TorrentPath(kId), map, game.Game(), kId,
                     [](const std::string&) { return std::optional<TorrentFigures>(); }),
            0);
  EXPECT_EQ(game.ErrorRecords().size(), 1u);
}

TEST(CompareTags, OneAnswerPerServerEntryInOrder) {
  TagTable server, local;
  server.Add("A", "1");
  server.Add("B", "2");
  server.Add("C", "");   // missing locally: an empty tag, equal to this one
  server.Add("D", "x");  // missing locally
  local.Add("B", "2");
  local.Add("A", "one");
  // One answer per server entry, in the server's order, whatever the local order is. A vs "one" is
  // false. C is missing locally and compares as an empty tag, which equals "". D is missing
  // against "x" and is false.
  EXPECT_EQ(CompareTags(server, local), (std::vector<bool>{false, true, true, false}));
  EXPECT_THROW(server.Add("A", "again"), Failure);
}

TEST(CompareBlocks, KindsAndBooleans) {
  using Kind = BlockComparison::Kind;
  struct Case {
    std::vector<std::string> server;
    std::optional<std::vector<std::string>> local;
    Kind kind;
    std::vector<bool> same;
  };
  // The last element of each list is no block, so {"a", "b", ""} holds the blocks a and b. Extra
  // local blocks are ignored. A local block missing from a short list counts as different, and
  // `same` has one entry per server block only for kBlocks.
  const std::vector<Case> cases = {
      {{"a", "b", ""}, std::nullopt, Kind::kNoLocalList, {}},
      {{"a", "b", ""}, {{"a", "b", ""}}, Kind::kUnchanged, {}},
      {{"a", "b", ""}, {{"a", "b", "c", ""}}, Kind::kUnchanged, {}},  // longer local: same
      {{"a", "b", ""}, {{"a", "x", ""}}, Kind::kBlocks, {true, false}},
      {{"a", "b", "c", ""}, {{"a", ""}}, Kind::kBlocks, {true, false, false}},  // short local
      {{"a", ""}, {{"x", ""}}, Kind::kBlocks, {false}},  // one block, different
      {{"a", "b"}, {{"a", "c"}}, Kind::kUnchanged, {}},  // the last element is no block
  };
  for (const Case& c : cases) {
    BlockTable server, local;
    server.Add("F", c.server);
    if (c.local) local.Add("F", *c.local);
    const BlockComparison result = CompareBlocks("F", server, local);
    EXPECT_EQ(result.kind, c.kind);
    EXPECT_EQ(result.same, c.same);
  }
  BlockTable empty;
  // A file the server's table does not hold is a Failure, not an answer.
  EXPECT_THROW(CompareBlocks("G", empty, empty), Failure);
}

}  // namespace
}  // namespace ferrow::client
