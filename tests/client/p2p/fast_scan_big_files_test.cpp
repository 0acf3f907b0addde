// The fast check of a game with files of 4 GiB and more, whose sizes and offsets do not fit
// in 32 bits. The files are sparse (they cost no disk) and both indexes are written from
// packages made here, so no byte of them is hashed: the check compares indexes, sizes and
// times, never contents.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "client/folders/file_helpers.h"
#include "client/p2p/fast_scan.h"
#include "common/app_helpers.h"
#include "platform/file_ops.h"
#include "platform/fs.h"
#include "protocol/package_builder.h"
#include "protocol/package_index.h"
#include "tests/lab/game_fixture.h"

namespace ferrow::client {
namespace {

using testing::GameFixture;

constexpr std::uint64_t kGiB = 1ull << 30;
constexpr std::uint32_t kPiece = 4u << 20;
constexpr std::int32_t kId = 9;

// One file of the package and how the client's copy and its own index differ from it.
struct FileCase {
  const char* path;
  std::uint64_t size;     // in the server's index
  std::uint64_t on_disk;  // the client's file (sparse)
  // Big files: blocks whose hash the client's index holds otherwise.
  std::vector<std::uint64_t> changed_blocks;
  bool changed_tag;  // small files: another change tag in the client's index
  bool other_time;   // the client's file has another last-write time
};

// The pieces that share a byte with [begin, end).
void Touch(std::set<std::uint64_t>& pieces, std::uint64_t begin, std::uint64_t end) {
  for (std::uint64_t p = begin / kPiece; p <= (end - 1) / kPiece; ++p) pieces.insert(p);
}

std::set<std::uint64_t> Fetched(const std::vector<std::uint8_t>& map) {
  std::set<std::uint64_t> pieces;
  for (std::size_t k = 0; k < map.size(); ++k) {
    if (map[k] == 0) pieces.insert(k);
  }
  return pieces;
}

TEST(FastSCanBigFiles, OffsetsAndSizesPastFourGiB) {
  const std::vector<FileCase> cases = {
      // Changed blocks at its start, at 2 GiB and past 4 GiB.
      {"A.pak",
       4 * kGiB + kGiB / 2 + 12345,
       4 * kGiB + kGiB / 2 + 12345,
       {0, 512, 1100},
       false,
       false},
      // A small file that starts past 4 GiB and changed: fetched whole.
      {"B.dat", 1000, 1000, {}, true, false},
      // Longer on disk than in the index: cut to its size, which is itself past 4 GiB.
      {"Sub\\C.pak", 4 * kGiB + 7, 5 * kGiB, {1000}, false, false},
      // Unchanged, with another time on disk: no piece, the index's time given back.
      {"Sub\\D.txt", 5000, 5000, {}, false, true},
  };

  GameFixture game(kPiece);
  protocol::Package server{"Game", kPiece, {}, {}};
  protocol::Package local = server;
  const std::string synced_time = FileTimeText(testing::kSyncedTime);
  std::set<std::uint64_t> expected;
  std::uint64_t offset = 0;
  for (const FileCase& c : cases) {
    game.ClientZeros(c.path, c.on_disk);
    if (c.other_time) SetFileTimes(game.GameFile(c.path), "12345*30000000");
    protocol::PackageFile file{c.path, "", c.size, synced_time, "tag", {}};
    if (c.size > protocol::kBigFileSize) {
      for (std::uint64_t j = 0; j * kPiece < c.size; ++j) file.blocks.push_back(std::to_string(j));
    }
    server.files.push_back(file);
    if (c.changed_tag) {
      file.tag = "other";
      Touch(expected, offset, offset + c.size + 1);  // and the piece after the file
    }
    for (const std::uint64_t j : c.changed_blocks) {
      file.blocks[j] = "other";
      Touch(expected, offset + j * kPiece, std::min(offset + (j + 1) * kPiece, offset + c.size));
    }
    local.files.push_back(file);
    offset += c.size;
  }
  ASSERT_GT(server.TotalSize(), 8 * kGiB);
  CreateFolderTree(game.Box().PathOf("SyncTemp"));
  protocol::WriteIndexFile(server,
                           game.Box().NativeOf("SyncTemp\\" + std::to_string(kId) + ".idx"));
  protocol::WriteIndexFile(local, platform::NativePath(game.Game() + "\\LumoraPkg.idx"));

  const TorrentFigures figures{static_cast<std::int32_t>(server.files.size()),
                               static_cast<std::int32_t>(server.PieceCount()),
                               static_cast<std::int32_t>(kPiece)};
  std::vector<std::uint8_t> map;
  ASSERT_EQ(FastSCan(game.TorrentPath(kId), map, game.Game(), kId,
                     [&](const std::string&) { return std::optional(figures); }),
            1)
      << (game.ErrorRecords().empty() ? "" : game.ErrorRecords().front());
  EXPECT_EQ(map.size(), server.PieceCount());
  EXPECT_EQ(Fetched(map), expected);

  for (const FileCase& c : cases) {
    EXPECT_EQ(platform::FileSize(game.GameFile(c.path)), c.size) << c.path;
    if (c.on_disk != c.size) continue;  // cut: its time is the engine's and clean-up's job
    std::uint64_t size = 0;
    std::string time;
    GetFileInfo(game.GameFile(c.path), size, time);
    EXPECT_EQ(time, synced_time) << c.path;
  }
}

}  // namespace
}  // namespace ferrow::client
