// The engine with a game file of 4.5 GiB: pieces past 2^31 and 2^32 bytes are read, checked
// and written at their own offsets. The files are sparse, and the torrent's piece hashes are
// made from the few pieces that hold data plus the one hash of a piece of zeros, so the test
// costs a few megabytes of disk and hashing.
#include <gtest/gtest.h>

#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/file_storage.hpp>
#include <libtorrent/hasher.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "client/p2p/p2p.h"
#include "common/app_helpers.h"
#include "tests/engine/loopback_seeder.h"
#include "tests/support/sandbox.h"

namespace ferrow::testing {
namespace {
namespace fs = std::filesystem;
namespace lt = libtorrent;
using namespace std::chrono_literals;

constexpr std::int64_t kPiece = 4 << 20;
constexpr std::int64_t kHugeSize = (9ll << 29) + 12345;  // 4.5 GiB and a bit
const std::string kTail = PatternBytes(100000, 7);       // a small file after it

// Bytes at offsets of the huge file.
using Patches = std::map<std::int64_t, std::string>;

// The game "Game": huge.pak (sparse, zeros but for `patches`) and tail.dat.
void WriteHugeGame(const fs::path& root, const Patches& patches) {
  fs::create_directories(root);
  { std::ofstream(root / "huge.pak", std::ios::binary | std::ios::trunc); }
  fs::resize_file(root / "huge.pak", static_cast<std::uintmax_t>(kHugeSize));
  std::fstream huge(root / "huge.pak", std::ios::binary | std::ios::in | std::ios::out);
  for (const auto& [offset, bytes] : patches) {
    huge.seekp(offset);
    huge.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  std::ofstream(root / "tail.dat", std::ios::binary | std::ios::trunc) << kTail;
}

std::string ReadAt(const fs::path& file, std::int64_t offset, std::size_t size) {
  std::ifstream in(file, std::ios::binary);
  in.seekg(offset);
  std::string bytes(size, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(size));
  return bytes.substr(0, static_cast<std::size_t>(in.gcount()));
}

// The torrent of the game in `root`: every piece not in `data_pieces` is known to be zeros.
void MakeHugeTorrent(const fs::path& root, const std::vector<int>& data_pieces,
                     const std::string& torrent_native) {
  lt::file_storage files;
  files.add_file("Game/huge.pak", kHugeSize);
  files.add_file("Game/tail.dat", static_cast<std::int64_t>(kTail.size()));
  lt::create_torrent torrent(files, static_cast<int>(kPiece), lt::create_torrent::v1_only);
  const std::string zeros(static_cast<std::size_t>(kPiece), '\0');
  const lt::sha1_hash zero_hash = lt::hasher(zeros.data(), static_cast<int>(zeros.size())).final();
  for (const lt::piece_index_t piece : files.piece_range()) {
    torrent.set_hash(piece, zero_hash);
  }
  for (const int p : data_pieces) {
    const lt::piece_index_t piece{p};
    std::string bytes;
    for (const lt::file_slice& slice : files.map_block(piece, 0, files.piece_size(piece))) {
      const fs::path file =
          root / fs::path(files.file_path(slice.file_index)).filename();  // below "Game"
      bytes += ReadAt(file, slice.offset, static_cast<std::size_t>(slice.size));
    }
    ASSERT_EQ(static_cast<int>(bytes.size()), files.piece_size(piece));
    torrent.set_hash(piece, lt::hasher(bytes.data(), static_cast<int>(bytes.size())).final());
  }
  std::vector<char> encoded;
  lt::bencode(std::back_inserter(encoded), torrent.generate());
  fs::create_directories(fs::path(torrent_native).parent_path());
  std::ofstream out(torrent_native, std::ios::binary | std::ios::trunc);
  out.write(encoded.data(), static_cast<std::streamsize>(encoded.size()));
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

class BigFileTransferTest : public ::testing::Test {
 protected:
  void TearDown() override { client::ReleaseDown(handle_); }
  Sandbox box_;
  std::int32_t handle_ = 0;
};

// Block mode over a 4.5 GiB file: of the listed pieces only those whose bytes differ are
// asked of the server; an unlisted piece is trusted as it is; every byte lands at its offset.
TEST_F(BigFileTransferTest, BlockModePastFourGiB) {
  constexpr std::int64_t kTwoGiB = 1ll << 31;
  constexpr std::int64_t kFourGiB = 1ll << 32;
  const std::int64_t end = kHugeSize - 10;
  const int last = static_cast<int>((kHugeSize + static_cast<std::int64_t>(kTail.size()) - 1) /
                                    kPiece);  // huge.pak's end and all of tail.dat
  ASSERT_EQ(last, 1152);
  const std::int64_t past_four = 1101 * kPiece + 3;
  const Patches server = {{kTwoGiB + 100, "two GiB"},
                          {kFourGiB + 5, "four GiB"},
                          {past_four, "past four GiB"},
                          {end, "the end!!!"}};
  const fs::path source = box_.NativeOf("src\\Game");
  WriteHugeGame(source, server);
  const std::string torrent = box_.NativeOf("SyncTemp\\9.torrent");
  MakeHugeTorrent(source, {512, 1024, 1101, last}, torrent);
  if (HasFatalFailure()) return;

  // The client holds pieces 512 and 1101 as the server does (read at an offset cut to 32
  // bits, 1101 would not match), lacks the bytes of pieces 1024 and the last one, and has a
  // damaged piece 1100 that is not listed.
  const std::int64_t damaged = 1100 * kPiece + 7;
  const fs::path folder = box_.NativeOf("games\\Huge");
  WriteHugeGame(folder,
                {{kTwoGiB + 100, "two GiB"}, {past_four, "past four GiB"}, {damaged, "damaged"}});

  LoopbackSeeder seeder(torrent, box_.NativeOf("src"));
  handle_ = client::CreateBlockDown(box_.PathOf("SyncTemp\\9.torrent"), box_.PathOf("games\\Huge"),
                                    {512, 1024, 1101, last});
  ASSERT_NE(handle_, 0);
  std::string state;
  ASSERT_TRUE(WaitUntil([&] { return std::stoi(state = client::GetDownState(handle_)) > 2; }, 60s))
      << "state " << state;
  // The whole game in megabytes, as the reports give it.
  EXPECT_EQ(client::GetDownInfo(handle_).TotalSize, "4608.11");

  client::RemoveTrackers(handle_);
  client::AddPeer(handle_, "127.0.0.1", static_cast<std::int16_t>(seeder.Port()));
  client::ResumeDown(handle_);
  ASSERT_TRUE(WaitUntil(
      [&] {
        state = client::GetDownState(handle_);
        return state == "5" || state == "6" || state == "8";
      },
      120s))
      << "state " << state << ", " << client::GetPercent(handle_) << "%";
  ASSERT_NE(state, "8") << client::GetErrorText(handle_);

  const fs::path huge = folder / "huge.pak";
  EXPECT_EQ(fs::file_size(huge), static_cast<std::uintmax_t>(kHugeSize));
  EXPECT_EQ(ReadAt(huge, kTwoGiB + 100, 7), "two GiB");
  EXPECT_EQ(ReadAt(huge, kFourGiB + 5, 8), "four GiB");
  EXPECT_EQ(ReadAt(huge, past_four, 13), "past four GiB");
  EXPECT_EQ(ReadAt(huge, end, 10), "the end!!!");
  EXPECT_EQ(ReadAt(huge, damaged, 7), "damaged");  // not listed: trusted
  EXPECT_EQ(ReadAt(folder / "tail.dat", 0, kTail.size() + 1), kTail);
  // Pieces 1024 and the last one came from the server, nothing else.
  const std::int64_t fetched =
      kPiece + (kHugeSize + static_cast<std::int64_t>(kTail.size()) - last * kPiece);
  EXPECT_GE(seeder.Uploaded(), fetched);
  EXPECT_LE(seeder.Uploaded(), fetched * 102 / 100);
}

}  // namespace
}  // namespace ferrow::testing
