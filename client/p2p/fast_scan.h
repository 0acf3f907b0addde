// The fast check of a game folder: compares the folder with the server's package index and
// with the folder's own copy ("\LumoraPkg.idx") and fills the piece map, one byte per piece
// of the game's torrent, 1 when the piece needs no transfer and 0 when it is fetched. On the
// way it creates missing empty files, gives unchanged small files the index's time and cuts
// big files that are longer on disk than in the index.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ferrow::client {

// The torrent figures the fast check reads: file count, piece count, piece size.
struct TorrentFigures {
  std::int32_t file_count = 0;
  std::int32_t piece_count = 0;
  std::int32_t piece_size = 0;
};
// Reads them from a torrent file; nothing when it cannot be read.
using TorrentFiguresReader =
    std::function<std::optional<TorrentFigures>(const std::string& torrent_path)>;

// The reader of the program: the engine's torrent calls (open, three queries, release).
// Engine failures and a torrent the engine cannot open are raised (see OpenTorrentInfo).
std::optional<TorrentFigures> EngineTorrentFigures(const std::string& torrent_path);

// FastSCan(torrent path, piece map out, game folder, game id):
//  0: the game folder has no "\LumoraPkg.idx" (nothing is touched), or the check failed; a
//     failure writes one error-log record tagged "GameId:<id> FastSCan". The map is not to
//     be used then; files already created, dated or cut stay so.
//  1: the map holds one byte per piece.
// The server's index is the torrent's folder + id + ".idx". An index whose FILELIST names a
// path outside the game folder (absolute, with a drive, or with a ".." component) is refused
// before any file is touched. Offers pending events a turn (YieldToEvents) after every index
// entry, every tag compared and every file checked.
std::int32_t FastSCan(const std::string& torrent_path, std::vector<std::uint8_t>& piece_map,
                      const std::string& game_folder, std::int32_t game_id);
// The same with another source of the torrent's figures.
std::int32_t FastSCan(const std::string& torrent_path, std::vector<std::uint8_t>& piece_map,
                      const std::string& game_folder, std::int32_t game_id,
                      const TorrentFiguresReader& read_figures);

// A table from upper-cased path to a value, in the order of insertion.
template <typename Value>
class PathTable {
 public:
  // Adds an entry; an upper-cased path already present is the failure 457.
  void Add(std::string upper_path, Value value);
  const Value* Find(const std::string& upper_path) const;
  const std::deque<std::pair<std::string, Value>>& Entries() const { return entries_; }
  std::size_t Size() const { return entries_.size(); }
  void Reserve(std::size_t count) { index_.reserve(count); }

 private:
  std::deque<std::pair<std::string, Value>> entries_;        // elements never move
  std::unordered_map<std::string_view, std::size_t> index_;  // views of the entries' paths
};
using TagTable = PathTable<std::string>;
using BlockTable = PathTable<std::vector<std::string>>;

// One Boolean per server entry, in the server's order: true when the local table holds the
// same tag (compared exactly) for the path; a path missing locally counts as an empty tag.
// Offers pending events a turn after every tag.
std::vector<bool> CompareTags(const TagTable& server, const TagTable& local);

struct BlockComparison {
  enum class Kind { kNoLocalList, kUnchanged, kBlocks };
  Kind kind = Kind::kNoLocalList;
  // kBlocks: one Boolean per server block (elements 0 to n - 2 of its list), true when equal.
  std::vector<bool> same;
};
// Compares the block hashes of one big file (upper-cased path). No local list: kNoLocalList.
// Every block of the server's list equal and the local list not shorter: kUnchanged.
// Otherwise kBlocks; blocks the local list lacks are false. A path without a server list is
// the failure 5.
BlockComparison CompareBlocks(const std::string& upper_path, const BlockTable& server,
                              const BlockTable& local);

}  // namespace ferrow::client
