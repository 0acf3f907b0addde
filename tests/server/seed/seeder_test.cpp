/*
 * Checks the seeder against a real libtorrent peer on loopback. The fixture publishes version 5 of
 * game 3 under a per-process temp folder. One test seeds it, lets a DownloadingPeer fetch it into
 * "pc" and compares every file byte for byte, then checks the upload count and Stop. The other
 * test checks that Seed throws, and seeds nothing, when the torrent is missing or is not the
 * version's.
 */
#include "server/seed/seeder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <stdexcept>

#include "tests/server/seed/seed_peer.h"

namespace ferrow::server {
namespace {

namespace fs = std::filesystem;
using testing::DownloadingPeer;
using testing::MakeVersion;
using testing::PatternBytes;
using testing::TreeFiles;

// A file that cannot be opened reads as an empty string, so a missing download fails the
// comparison instead of throwing.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

class SeederTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel test runs apart, and remove_all clears what an earlier run
    // with the same id left behind.
    folder_ = fs::temp_directory_path() / ("ferrow-seed-" + std::to_string(getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "pc");
    // More than a piece, a file across piece ends, a small one in a folder.
    files_ = {{"game.bin", PatternBytes(300 * 1024 + 7, 1)},
              {"data/level1.pak", PatternBytes(70 * 1024, 2)},
              {"data/readme.txt", "hello"}};
    version_ = MakeVersion(folder_ / "v5", 5, 3, "Game", files_);
  }

  // MakeVersion leaves the tree read-only, so write permission is given back first; without it
  // remove_all could fail on the tree's entries.
  void TearDown() override {
    testing::SetWritable(folder_ / "v5" / "tree", true);
    fs::remove_all(folder_);
  }

  fs::path folder_;
  TreeFiles files_;
  VersionInfo version_;
};

TEST_F(SeederTest, APeerDownloadsAPublishedTreeWhole) {
  // Taken before seeding, so that the end of the test can show the seeder only read the file.
  const auto written = fs::last_write_time(version_.tree / "Game" / "game.bin");
  Seeder seeder({"127.0.0.1", 0, 0});
  seeder.Seed(version_);
  seeder.Seed(version_);  // again: nothing changes
  EXPECT_EQ(seeder.Seeding(), std::vector<std::int64_t>{5});
  ASSERT_NE(seeder.Port(), 0);

  {
    // The peer lives only in this block, so its session has ended before the downloaded files are
    // read.
    DownloadingPeer peer(version_, folder_ / "pc", seeder.Port());
    ASSERT_TRUE(peer.WaitComplete(std::chrono::seconds(120)));
  }
  for (const auto& [relative, content] : files_) {
    EXPECT_TRUE(ReadAll(folder_ / "pc" / "Game" / relative) == content) << relative;
  }
  const SeederStats stats = seeder.Stats();
  // The whole tree reached the peer through this one seeder, so at least its byte count was
  // uploaded.
  EXPECT_GE(stats.uploaded, static_cast<std::int64_t>(version_.size));
  // The published tree is read, never written.
  EXPECT_EQ(fs::last_write_time(version_.tree / "Game" / "game.bin"), written);

  seeder.Stop(5);
  EXPECT_TRUE(seeder.Seeding().empty());
  // Stop drops the version but keeps its upload in the totals.
  EXPECT_EQ(seeder.Stats().uploaded, stats.uploaded);  // what was sent stays counted
  seeder.Stop(5);                                      // a version not seeded: nothing to do
}

TEST_F(SeederTest, RefusesATorrentThatIsNotTheVersions) {
  Seeder seeder({"127.0.0.1", 0, 0});
  VersionInfo wrong_hash = version_;
  // A hash of the right length that is not the torrent's.
  wrong_hash.info_hash = std::string(40, '0');
  EXPECT_THROW(seeder.Seed(wrong_hash), std::runtime_error);
  VersionInfo no_torrent = version_;
  no_torrent.torrent = folder_ / "missing.torrent";
  EXPECT_ANY_THROW(seeder.Seed(no_torrent));
  EXPECT_TRUE(seeder.Seeding().empty());
}

}  // namespace
}  // namespace ferrow::server
