// The fast check with any server and local package index over a small real game folder:
// it answers 0 or 1; with 1 the piece map holds one byte per piece and fetches what the
// indexes and the folder say differs (see piece_map_oracle.h); whatever it creates, dates
// or cuts stays inside the game folder: nothing else in its surroundings changes.
// Input: the torrent's figures as text ("files pieces piece-size"), the server's index text
// and the local index text (parts, see fuzz_support.h); both indexes are packed as the
// package builder packs them.
// The game folder is built once; before each input only what the previous one changed is
// put back (files it created go, times and lengths are restored).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "client/folders/file_helpers.h"
#include "client/p2p/fast_scan.h"
#include "common/app_helpers.h"
#include "platform/file_ops.h"
#include "platform/fs.h"
#include "protocol/m_language.h"
#include "protocol/packet_codec.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/piece_map_oracle.h"

using namespace ferrow;
using namespace ferrow::client;
using namespace ferrow::protocol;
namespace fs = std::filesystem;

namespace {

constexpr std::int32_t kId = 7;

// Every file of the game folder has this last-write time ("564559872*30837193", 2020-09-13
// 12:26:40 UTC), so that an index can name it.
constexpr time_t kFileTime = 1600000000;

// The game folder as the check first finds it: a small file, a mid-sized one in a
// subfolder, a big (sparse) one, an empty folder, and the local index.
struct GameFile {
  const char* path;
  std::uintmax_t size;
  char fill;  // '\0': a sparse file of zeros
};
constexpr GameFile kFiles[] = {
    {"a.txt", 5, 'a'}, {"Sub/mid.bin", 40000, 'm'}, {"z.big", 11u << 20, 0}};
constexpr const char* kFolders[] = {"Sub", "Empty"};
constexpr const char* kLocalIndex = "LumoraPkg.idx";

// Calls visit(path, status) for every entry below `folder` (links not followed), in no
// particular order; an entry for which visit answers false is not entered. Listed by the
// platform's own listing, which reads the descriptor without a directory stream (a stream
// allocates a large buffer, which under the address sanitizer is fresh memory every time).
template <typename Visit>
void Walk(const std::string& folder, const Visit& visit) {
  std::vector<platform::FolderEntry> entries;
  if (!platform::ListFolder(folder, entries)) return;
  for (const platform::FolderEntry& entry : entries) {
    const std::string path = folder + "/" + entry.name;
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) continue;
    if (visit(path, status) && S_ISDIR(status.st_mode)) Walk(path, visit);
  }
}

void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

struct Place {
  std::string root;  // native: App, SyncTemp, Games/Game, Outside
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

  // Puts the game folder back as the check first finds it, touching only what differs.
  void RestoreGame() const {
    std::error_code ec;
    for (const char* folder : kFolders) {
      if (!fs::is_directory(fs::symlink_status(game + "/" + folder, ec))) {
        fs::remove_all(game + "/" + folder, ec);
        fs::create_directories(game + "/" + folder);
      }
    }
    // Everything the previous input added goes.
    std::vector<std::string> strays;
    Walk(game, [&](const std::string& path, const struct stat&) {
      const std::string_view relative = std::string_view(path).substr(game.size() + 1);
      bool known = relative == kLocalIndex || relative == "Sub" || relative == "Empty";
      for (const GameFile& file : kFiles) known = known || relative == file.path;
      if (!known) strays.push_back(path);
      return known;
    });
    for (const std::string& stray : strays) fs::remove_all(stray);
    for (const GameFile& file : kFiles) {
      const std::string path = game + "/" + file.path;
      struct stat facts {};
      if (lstat(path.c_str(), &facts) != 0 || !S_ISREG(facts.st_mode) ||
          static_cast<std::uintmax_t>(facts.st_size) != file.size) {
        fs::remove_all(path, ec);
        if (file.fill) {
          Write(path, std::string(file.size, file.fill));
        } else {
          Write(path, "");
          fs::resize_file(path, file.size);
        }
      } else if (facts.st_mtim.tv_sec == kFileTime && facts.st_mtim.tv_nsec == 0) {
        continue;
      }
      const struct timespec times[2] = {{kFileTime, 0}, {kFileTime, 0}};
      FUZZ_EXPECT(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0,
                  "the game folder could not be put back");
    }
  }

  // Every entry below the root but the game folder, the server's index and the error log:
  // path, kind, size, sorted.
  std::string Listing() const {
    std::vector<std::string> lines;
    Walk(root, [&](const std::string& path, const struct stat& status) {
      if (path == game || path == root + "/App/Error.Log" || path == root + "/SyncTemp/7.idx") {
        return false;
      }
      lines.push_back(path + (S_ISLNK(status.st_mode) ? " link"
                              : S_ISDIR(status.st_mode)
                                  ? " dir"
                                  : " file " + std::to_string(status.st_size)));
      return true;
    });
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
  }
};

// The index text packed as CompressPacket packs it (the payload's length, four zero bytes,
// a zlib stream), with a small zlib window: the check reads any zlib stream, and setting up
// the default window costs more than checking this folder. CompressPacket itself where the
// small window's stream would not fit the capacity the header allows.
Bytes Packed(const std::string& text) {
  Bytes payload = UTF8Encode(text);
  const auto capacity =
      static_cast<std::size_t>(PacketCapacity(static_cast<std::int64_t>(payload.size())));
  Bytes packet(8 + capacity);
  z_stream stream{};
  FUZZ_EXPECT(
      deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 9, 2, Z_DEFAULT_STRATEGY) == Z_OK,
      "zlib could not be set up");
  stream.next_in = payload.data();
  stream.avail_in = static_cast<uInt>(payload.size());
  stream.next_out = packet.data() + 8;
  stream.avail_out = static_cast<uInt>(capacity);
  const bool whole = deflate(&stream, Z_FINISH) == Z_STREAM_END;
  packet.resize(8 + stream.total_out);
  deflateEnd(&stream);
  if (!whole) {
    FUZZ_EXPECT(CompressPacket(payload), "an index text was not packed");
    return payload;
  }
  for (std::size_t i = 0; i < 4; ++i) {
    packet[i] = static_cast<std::uint8_t>(payload.size() >> (8 * i));
    packet[4 + i] = 0;
  }
  return packet;
}

// The index text packed and written to `path`; the packed bytes.
Bytes WritePacked(const std::string& path, const std::string& text) {
  Bytes bytes = Packed(text);
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

std::vector<fuzz::FileState> States(const std::string& game,
                                    const std::vector<std::string>& paths) {
  std::vector<fuzz::FileState> states(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    GetFileInfo(game + "\\" + paths[i], states[i].size, states[i].time);
  }
  return states;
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

  place.RestoreGame();
  // Both indexes as the check will read them.
  mLanguage server;
  server.InputBytes(
      WritePacked(place.root + "/SyncTemp/" + std::to_string(kId) + ".idx", parts[1]));
  Bytes local_index = WritePacked(place.game + "/" + kLocalIndex, parts[2]);
  const std::string game = platform::ProgramPath(place.game);
  // The files' facts before the check, for the server's list as long as the torrent's.
  std::vector<std::string> paths = fuzz::ServerPaths(server);
  if (paths.size() != static_cast<std::size_t>(std::max(figures.file_count, 0))) paths.clear();
  const std::vector<fuzz::FileState> before = States(game, paths);

  std::vector<std::uint8_t> map;
  const std::int32_t result = FastSCan(platform::ProgramPath(place.root + "/SyncTemp/7.torrent"),
                                       map, game, kId, [&](const std::string&) { return figures; });
  FUZZ_EXPECT(result == 0 || result == 1, "an answer other than 0 or 1");
  if (result == 1) {
    FUZZ_EXPECT(map.size() == static_cast<std::size_t>(figures.piece_count),
                "the piece map does not hold one byte per piece");
    mLanguage local;
    local.InputBytes(std::move(local_index));
    const auto expected = fuzz::ExpectedPieces(
        {&server, &local, figures.piece_count, figures.piece_size, before, States(game, paths)});
    for (std::size_t k = 0; expected && k < map.size(); ++k) {
      const fuzz::PieceVerdict verdict = (*expected)[k];
      FUZZ_EXPECT(map[k] <= 1, "a piece map byte other than 0 or 1");
      FUZZ_EXPECT(verdict != fuzz::PieceVerdict::kFetch || map[k] == 0,
                  "piece " + std::to_string(k) + " differs but is not fetched");
      FUZZ_EXPECT(verdict != fuzz::PieceVerdict::kKeep || map[k] == 1,
                  "piece " + std::to_string(k) + " is the same but fetched");
    }
  }
  const std::string after = place.Listing();
  FUZZ_EXPECT(after == place.surroundings,
              "the check changed something outside the game folder:\n" + after);
  return 0;
}
