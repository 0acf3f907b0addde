// The package builder end to end on Linux: the torrent it writes is what the engine reads,
// its index agrees with it, and the same folder always gives the same bytes.
#include <gtest/gtest.h>

#include <libtorrent/create_torrent.hpp>
#include <libtorrent/torrent_info.hpp>

#include <filesystem>
#include <iterator>

#include "client/p2p/fast_scan.h"
#include "client/p2p/lumora_engine.h"
#include "platform/dynlib.h"
#include "protocol/package_builder.h"
#include "protocol/torrent_writer.h"
#include "tests/lab/game_fixture.h"

namespace ferrow::protocol {
namespace {

namespace fs = std::filesystem;
using testing::GameFixture;

// The torrent of a folder as ferrow_pack makes it: one read of every file.
std::vector<char> Torrent(const std::string& folder, std::uint32_t piece_size) {
  return PackFolder(folder, piece_size).torrent;
}

// Whether every piece hash of the torrent is the one libtorrent computes from the files
// below `parent` itself.
bool LibtorrentAgrees(const std::vector<char>& torrent, const std::string& parent) {
  const lt::torrent_info info(lt::span<char const>(torrent.data(), std::ssize(torrent)),
                              lt::from_span);
  lt::file_storage files = info.files();
  lt::create_torrent again(files, info.piece_length(), lt::create_torrent::v1_only);
  lt::set_piece_hashes(again, parent);
  std::string ours;
  for (lt::piece_index_t piece(0); piece < info.end_piece(); ++piece) {
    ours += info.hash_for_piece(piece).to_string();
  }
  if (again.generate()["info"]["pieces"].string() != ours) return false;
  return info.num_pieces() > 0;
}

TEST(FerrowPack, SameFolderSameBytesAndTheEngineAgrees) {
  GameFixture game(16384);
  game.Server("b.txt", "bravo");
  game.Server("A\\z.bin", std::string(40000, 'z'));
  game.Server("a.txt", "alpha");
  game.Server("Empty\\zero.dat", "");
  game.ServerFolder("Hollow\\Deeper");
  const Package first = game.Publish(3);
  const Package second = ReadPackage(game.Box().NativeOf("Server\\Game"), 16384);
  const std::string folder = game.Box().NativeOf("Server\\Game");
  EXPECT_EQ(PackedIndex(first), PackedIndex(second));
  const std::vector<char> torrent = Torrent(folder, 16384);
  EXPECT_EQ(torrent, Torrent(folder, 16384));
  // The pieces hashed on the package's one read are libtorrent's own.
  EXPECT_TRUE(LibtorrentAgrees(torrent, game.Box().NativeOf("Server")));

  // The documented order: component by component, bytes; "A\z.bin" before "a.txt".
  std::vector<std::string> order;
  for (const PackageFile& file : first.files) order.push_back(file.path);
  EXPECT_EQ(order, (std::vector<std::string>{"A\\z.bin", "Empty\\zero.dat", "a.txt", "b.txt"}));
  EXPECT_EQ(first.empty_dirs, std::vector<std::string>{"Hollow\\Deeper"});
  EXPECT_EQ(first.root_name, "Game");

  game.Box().WriteFile("SyncTemp\\3.torrent", std::string(torrent.begin(), torrent.end()));
  // The engine is loaded from the application directory: the sandbox.
  fs::create_symlink(FERROW_ENGINE_LIBRARY,
                     game.Box().NativeOf(platform::LibraryFileName("LumoraP2P")));
  const client::TorrentInfo info = client::OpenTorrentInfo(game.TorrentPath(3));
  EXPECT_EQ(info.file_count, 4);
  EXPECT_EQ(info.piece_size, 16384);
  EXPECT_EQ(static_cast<std::uint32_t>(info.piece_count), first.PieceCount());

  // An unchanged client folder through the program's own path: every piece is there.
  for (const PackageFile& file : first.files)
    game.Client(file.path, game.Box().ReadFile("Server\\Game\\" + file.path));
  game.Synced();
  std::vector<std::uint8_t> map;
  EXPECT_EQ(client::FastSCan(game.TorrentPath(3), map, game.Game(), 3), 1);
  EXPECT_EQ(map, std::vector<std::uint8_t>(first.PieceCount(), 1));
}

TEST(FerrowPack, RefusesWhatTheFormatCannotCarry) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
  };
  const std::vector<Case> cases = {
      {"files equal but for case", {"Data\\a.txt", "data\\A.TXT"}},
      {"folders equal but for case", {"Data\\a.txt", "DATA\\b.txt"}},
      {"a file and a folder equal but for case", {"x", "X\\y"}},
      {"a bar in a name", {"a|b.txt"}},
      {"a trailing dot", {"name."}},
      {"no data", {"zero.dat"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GameFixture game;
    for (const std::string& path : c.files)
      game.Server(path, c.name == std::string("no data") ? "" : "x");
    EXPECT_THROW(ReadPackage(game.Box().NativeOf("Server\\Game"), 16384), PackageError);
  }
  GameFixture game;
  game.Server("a.txt", "x");
  fs::create_symlink(game.Box().NativeOf("Server\\Game\\a.txt"),
                     game.Box().NativeOf("Server\\Game\\link.txt"));
  EXPECT_THROW(ReadPackage(game.Box().NativeOf("Server\\Game"), 16384), PackageError);
  EXPECT_THROW(ReadPackage(game.Box().NativeOf("Server\\Game"), 16385), PackageError);
}

}  // namespace
}  // namespace ferrow::protocol
