// Games and their published versions. A version is immutable: its files (hard links into the
// content store, read-only), its torrent and its package index are made once, together, and
// never changed, so a torrent and an index of one version always agree.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "server/store/database.h"

namespace ferrow::server {

struct GameInfo {
  int id = 0;            // the list id PCs know the game by (its "id" in the sync list)
  std::string name;      // shown to operators and written in the sync list
  std::string category;  // the sync list's category field
  std::string path;      // the game folder on a PC, e.g. "D:\Games\Name" (its drive letter is
                         // replaced by the PC's DRIVESET letter)
};

struct VersionInfo {
  std::int64_t id = 0;  // unique over all games
  int game = 0;
  int number = 0;  // 1, 2, ... per game
  std::uint64_t size = 0;
  std::uint64_t files = 0;
  std::int64_t published_at = 0;  // seconds since 1970 UTC
  std::string info_hash;          // the torrent's v1 info hash, 40 hex digits
  std::filesystem::path torrent;  // "<id>.torrent" as served
  std::filesystem::path index;    // "<id>.idx" as served
  std::filesystem::path tree;     // the folder that holds the game's root folder (seed from here)
  std::uint32_t piece_size = 0;
  std::string root_name;       // the torrent's root folder
  std::string torrent_sha256;  // of the torrent's bytes, 64 hex digits (the keyed list's
  std::string index_sha256;    // [HASHES] id=<torrent>,<index>)
};

// What changes from one version of a game to another, by path and change tag.
struct VersionDiff {
  std::vector<std::string> added, changed, removed;  // paths ("\" separators), sorted
  std::uint64_t unchanged = 0;                       // files
  // Bytes of the added and changed files: what a PC holding `from` fetches at most to reach
  // `to` (big files fetch only their changed blocks, so often less).
  std::uint64_t bytes_to_move = 0;
};

// A publish or a collection that cannot go on; the text says why.
class CatalogError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Catalog {
 public:
  // `data` is the server's data folder (versions and the content store live below it).
  Catalog(Database& db, std::filesystem::path data);

  std::vector<GameInfo> Games();
  std::optional<GameInfo> Game(int id);
  // Adds or changes a game's name, category and path.
  void SaveGame(const GameInfo& game);
  // Removes a game and its versions from the catalogue (files of versions no longer named
  // are collected by CollectGarbage).
  void RemoveGame(int id);

  std::vector<VersionInfo> Versions(int game);  // oldest first
  std::optional<VersionInfo> Version(std::int64_t id);
  std::optional<VersionInfo> VersionByNumber(int game, int number);
  std::optional<VersionInfo> Latest(int game);
  // Raises CatalogError when either version is unknown.
  VersionDiff CompareVersions(std::int64_t from, std::int64_t to);

 private:
  Database& db_;
  std::filesystem::path data_;
};

struct PublishProgress {
  std::uint64_t bytes_done = 0;    // of the game's bytes: hashed, or known from the hash cache
  std::uint64_t bytes_total = 0;   // the game's size
  std::uint64_t bytes_hashed = 0;  // read and hashed (files whose size and time changed)
  // Bytes read from the folder: the new and changed files, each once and whole.
  std::uint64_t bytes_read = 0;
  // Bytes of unchanged files read back from the content store for pieces that must be
  // hashed again: those shared with a changed file, and those a change of size moved.
  std::uint64_t bytes_reread = 0;
  std::uint64_t files_read = 0;  // files read whole (new or changed)
};

struct PublishOptions {
  // Bytes per piece, a power of two of at least 16384; 0: the last version's, or (for the
  // first version or when that gives too many pieces) chosen from the game's size.
  std::uint32_t piece_size = 0;
  // Reads every file, trusting no hash kept from an earlier publish (for a folder whose
  // files may have been changed keeping their sizes and times).
  bool rehash = false;
  std::function<void(const PublishProgress&)> progress;  // called as the bytes go
  const std::atomic<bool>* cancel = nullptr;             // checked as the bytes go
  PublishProgress* figures = nullptr;                    // the final figures, when given
};

// Publishes the folder as the game's next version: one pass over the files, reusing the
// hashes of files whose size and time are unchanged since they were last hashed. The game
// must be saved first. Raises CatalogError on failure (nothing of the version is then left:
// no rows, no files). `progress` may be empty; `cancel` is checked after every chunk read.
// Publishes of any game run one at a time (a second waits); the folder's own path may pass
// through symbolic links, but a link below it refuses the publish.
VersionInfo Publish(Database& db, const std::filesystem::path& data, int game,
                    const std::filesystem::path& folder,
                    const std::function<void(const PublishProgress&)>& progress = {},
                    const std::atomic<bool>* cancel = nullptr);
VersionInfo Publish(Database& db, const std::filesystem::path& data, int game,
                    const std::filesystem::path& folder, const PublishOptions& options);

struct GarbageFigures {
  std::uint64_t versions = 0;  // versions removed
  std::uint64_t objects = 0;   // files removed from the content store
  std::uint64_t bytes = 0;     // their bytes
};

// Removes the versions no longer needed: every version but the newest `keep` of each game
// and those in `in_use` (pinned or offered to PCs, named by a rollout), with their rows and
// folders; then the store's files no version links any more, and what failed or cancelled
// publishes left. Waits for a publish in progress (they never overlap).
GarbageFigures CollectGarbage(Database& db, const std::filesystem::path& data,
                              const std::set<std::int64_t>& in_use, int keep = 2);

}  // namespace ferrow::server
