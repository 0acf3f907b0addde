// The clean-up of a game folder with files of 4 GiB and more: the package's files get their
// index times and keep every byte, a kept save keeps its length, an extra file goes. The
// files are sparse (they cost no disk) and the index is written from a package made here,
// so no byte is hashed.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "client/folders/file_helpers.h"
#include "client/folders/read_date3.h"
#include "common/app_helpers.h"
#include "platform/fs.h"
#include "protocol/package_builder.h"
#include "protocol/package_index.h"
#include "tests/lab/game_fixture.h"

namespace ferrow::client {
namespace {

using testing::GameFixture;

constexpr std::uint64_t kGiB = 1ull << 30;
constexpr std::uint32_t kPiece = 4u << 20;
constexpr std::int32_t kId = 11;

TEST(ReadDate3BigFiles, KeepsLengthsPastFourGiBAndSetsTheirTimes) {
  struct FileCase {
    const char* path;
    std::uint64_t size;
    bool listed;  // in the package; otherwise kept or not by the keep list alone
    bool left;
  };
  const std::vector<FileCase> cases = {
      {"A.pak", 4 * kGiB + kGiB / 2 + 12345, true, true},
      {"Sub\\B.pak", 2 * kGiB + 1, true, true},
      {"Sub\\c.txt", 100, true, true},
      {"Saves\\slot.sav", 4 * kGiB + 3, false, true},
      {"Extra.pak", 5 * kGiB, false, false},
  };
  GameFixture game(kPiece);
  game.Box().WriteFile("NoKillDir.dat", "Saves\\*.*\r\n");
  const std::string index_time = FileTimeText(testing::kSyncedTime);
  const std::string other_time = FileTimeText(testing::kSyncedTime + 36'000'000'000ull);
  protocol::Package package{"Game", kPiece, {}, {}};
  for (const FileCase& c : cases) {
    game.ClientZeros(c.path, c.size);
    SetFileTimes(game.GameFile(c.path), other_time);
    if (!c.listed) continue;
    protocol::PackageFile file{c.path, "", c.size, index_time, "tag", {}};
    if (c.size > protocol::kBigFileSize) {
      for (std::uint64_t j = 0; j * kPiece < c.size; ++j) file.blocks.push_back(std::to_string(j));
    }
    package.files.push_back(file);
  }
  CreateFolderTree(game.Box().PathOf("SyncTemp"));
  protocol::WriteIndexFile(package,
                           game.Box().NativeOf("SyncTemp\\" + std::to_string(kId) + ".idx"));
  const TorrentFigures figures{static_cast<std::int32_t>(package.files.size()),
                               static_cast<std::int32_t>(package.PieceCount()),
                               static_cast<std::int32_t>(kPiece)};

  ASSERT_TRUE(ReadDate3(kId, game.Game(), [&](const std::string&) {
    return std::optional(figures);
  })) << (game.ErrorRecords().empty() ? "" : game.ErrorRecords().front());
  for (const FileCase& c : cases) {
    if (!c.left) {
      EXPECT_FALSE(game.Exists(c.path)) << c.path;
      continue;
    }
    EXPECT_EQ(platform::FileSize(game.GameFile(c.path)), c.size) << c.path;
    std::uint64_t size = 0;
    std::string time;
    GetFileInfo(game.GameFile(c.path), size, time);
    EXPECT_EQ(size, c.size) << c.path;
    EXPECT_EQ(time, c.listed ? index_time : other_time) << c.path;
  }
}

}  // namespace
}  // namespace ferrow::client
