// The fast check with any server and local package index over a small real game folder:
// it answers 0 or 1 (1 with one byte per piece), and whatever it creates, dates or cuts
// stays inside the game folder: nothing else in its surroundings changes.
// Input: the torrent's figures as text ("files pieces piece-size"), the server's index text
// and the local index text (parts, see fuzz_support.h); both indexes are packed as the
// package builder packs them.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client/link/packet_codec.h"
#include "client/p2p/fast_scan.h"
#include "client/p2p/package_index.h"
#include "common/app_helpers.h"
#include "platform/fs.h"
#include "tests/fuzz/fuzz_support.h"

using namespace ferrow;
using namespace ferrow::client;
namespace fs = std::filesystem;

namespace {

constexpr std::int32_t kId = 7;

struct Place {
  std::string root;  // native: App, SyncTemp, Games\Game, Outside
  std::string game;
  std::string surroundings;  // the listing of everything but the game folder
  Place() {
    root = fuzz::ScratchFolder() + "/scan";
    game = root + "/Games/Game";
    fs::create_directories(root + "/App");
    fs::create_directories(root + "/SyncTemp");
    Write(root + "/SyncTemp/7.idx", "");
    fs::create_directories(root + "/Outside");
    fs::create_directories(root + "/Games");
    Write(root + "/Outside/keep.txt", "kept");
    SetAppPathForTesting(platform::ProgramPath(root + "/App"));
    surroundings = Listing();
  }
  static void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
  // The game folder as the check first finds it: a small file, a mid-sized one in a
  // subfolder, a big (sparse) one, an empty folder.
  void ResetGame() const {
    fs::remove_all(game);
    fs::create_directories(game + "/Sub");
    fs::create_directories(game + "/Empty");
    Write(game + "/a.txt", "alpha");
    Write(game + "/Sub/mid.bin", std::string(40000, 'm'));
    Write(game + "/z.big", "");
    fs::resize_file(game + "/z.big", 11u << 20);
  }
  // Every entry below the root but the game folder, the server's index and the error log:
  // path, kind, size.
  std::string Listing() const {
    std::string text;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
      const std::string path = it->path().string();
      if (path == game || path == root + "/App/Error.Log" || path == root + "/SyncTemp/7.idx") {
        if (it->is_directory()) it.disable_recursion_pending();
        continue;
      }
      text += path + (it->is_symlink() ? " link" : it->is_directory() ? " dir" : " file");
      if (it->is_regular_file()) text += " " + std::to_string(it->file_size());
      text += "\n";
    }
    return text;
  }
};

void WritePacked(const std::string& path, const std::string& text) {
  Bytes bytes = UTF8Encode(text);
  FUZZ_EXPECT(CompressPacket(bytes), "an index text was not packed");
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Place place;
  const auto parts = fuzz::Parts(data, size, 3);
  // The figures come from a torrent the engine could open: a few files and pieces.
  long files = 0, pieces = 0, piece_size = 0;
  if (std::sscanf(parts[0].c_str(), "%ld %ld %ld", &files, &pieces, &piece_size) != 3) return 0;
  const TorrentFigures figures{static_cast<std::int32_t>(files % 64),
                               static_cast<std::int32_t>(pieces % 4096),
                               static_cast<std::int32_t>(piece_size % (1 << 24))};

  place.ResetGame();
  WritePacked(place.root + "/SyncTemp/" + std::to_string(kId) + ".idx", parts[1]);
  WritePacked(place.game + "/LumoraPkg.idx", parts[2]);
  std::vector<std::uint8_t> map;
  const std::int32_t result =
      FastSCan(platform::ProgramPath(place.root + "/SyncTemp/7.torrent"), map,
               platform::ProgramPath(place.game), kId, [&](const std::string&) { return figures; });
  FUZZ_EXPECT(result == 0 || result == 1, "an answer other than 0 or 1");
  if (result == 1) {
    FUZZ_EXPECT(map.size() == static_cast<std::size_t>(figures.piece_count),
                "the piece map does not hold one byte per piece");
  }
  const std::string after = place.Listing();
  FUZZ_EXPECT(after == place.surroundings,
              "the check changed something outside the game folder:\n" + after);
  return 0;
}
