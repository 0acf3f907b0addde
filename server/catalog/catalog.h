// Games and their published versions. A version is immutable: its files (hard links into the
// content store, read-only), its torrent and its package index are made once, together, and
// never changed, so a torrent and an index of one version always agree.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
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

 private:
  Database& db_;
  std::filesystem::path data_;
};

struct PublishProgress {
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;
  std::uint64_t bytes_hashed = 0;  // read and hashed (files whose size and time changed)
};

// Publishes the folder as the game's next version: one pass over the files, reusing the
// hashes of files whose size and time are unchanged since they were last hashed. The game
// must be saved first. Raises on failure (nothing of the version is then left). `progress`
// may be empty; `cancel` is checked between files.
VersionInfo Publish(Database& db, const std::filesystem::path& data, int game,
                    const std::filesystem::path& folder,
                    const std::function<void(const PublishProgress&)>& progress = {},
                    const std::atomic<bool>* cancel = nullptr);

}  // namespace ferrow::server
