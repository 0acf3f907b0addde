/*
 * Creates the catalog's tables when they are missing, reads a version row into a VersionInfo and
 * derives the paths of a version's folder from its id. ReadVersion reads columns by position, so
 * its caller's SELECT fixes their order. Every path to a version's torrent, index and tree is
 * derived from the version id and game here rather than stored in a row.
 */
#include "server/catalog/tables.h"

namespace ferrow::server {

// IF NOT EXISTS lets this run before each publish. A table that already exists keeps the columns
// it has; none are added to it.
void CreateCatalogTables(Database& db) {
  db.Exec(R"sql(
CREATE TABLE IF NOT EXISTS games (
  id INTEGER PRIMARY KEY,  -- the id PCs know the game by
  name TEXT NOT NULL,
  category TEXT NOT NULL DEFAULT '',
  path TEXT NOT NULL DEFAULT ''
);
-- AUTOINCREMENT: a version id is never given twice, not even after its version is removed
-- (it names the version's folder, and PCs and the seeder know versions by it).
CREATE TABLE IF NOT EXISTS versions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  game INTEGER NOT NULL REFERENCES games(id) ON DELETE CASCADE,
  number INTEGER NOT NULL,
  size INTEGER NOT NULL,
  files INTEGER NOT NULL,
  published_at INTEGER NOT NULL,
  info_hash TEXT NOT NULL,
  piece_size INTEGER NOT NULL,
  root_name TEXT NOT NULL,
  torrent_sha256 TEXT NOT NULL,
  index_sha256 TEXT NOT NULL,
  pieces BLOB NOT NULL,  -- the torrent's piece hashes end to end: reused by the next publish
  UNIQUE (game, number)
);
-- The files of a version in the package order: compared between versions, and laid out
-- again to find the pieces a new version shares with this one.
CREATE TABLE IF NOT EXISTS version_files (
  version INTEGER NOT NULL REFERENCES versions(id) ON DELETE CASCADE,
  ordinal INTEGER NOT NULL,
  path TEXT NOT NULL,
  size INTEGER NOT NULL,
  tag TEXT NOT NULL,
  PRIMARY KEY (version, ordinal)
);
-- The hashes of a staged file as last read; valid while its size and time stay the same.
CREATE TABLE IF NOT EXISTS hash_cache (
  game INTEGER NOT NULL REFERENCES games(id) ON DELETE CASCADE,
  path TEXT NOT NULL,  -- the file on the server, native
  size INTEGER NOT NULL,
  time TEXT NOT NULL,  -- the last-write time as the index writes it
  piece_size INTEGER NOT NULL,  -- the size of the blocks below
  tag TEXT NOT NULL,
  blocks TEXT NOT NULL,  -- block hashes end to end, 64 hex digits each (big files only)
  PRIMARY KEY (game, path)
);
)sql");
}

// Columns are read by position, so the row must list id, game, number, size, files, published_at,
// info_hash, piece_size, root_name, torrent_sha256 and index_sha256 in that order. The pieces blob
// is not read here.
VersionInfo ReadVersion(const Statement& row, const std::filesystem::path& data) {
  VersionInfo version;
  version.id = row.Int(0);
  version.game = static_cast<int>(row.Int(1));
  version.number = static_cast<int>(row.Int(2));
  version.size = static_cast<std::uint64_t>(row.Int(3));
  version.files = static_cast<std::uint64_t>(row.Int(4));
  version.published_at = row.Int(5);
  version.info_hash = row.Text(6);
  version.piece_size = static_cast<std::uint32_t>(row.Int(7));
  version.root_name = row.Text(8);
  version.torrent_sha256 = row.Text(9);
  version.index_sha256 = row.Text(10);
  // For example, version id 42 of game 7 gets data/versions/42/7.torrent, data/versions/42/7.idx
  // and the tree folder beside them.
  const std::filesystem::path folder = VersionFolder(data, version.id);
  version.torrent = folder / TorrentName(version.game);
  version.index = folder / IndexName(version.game);
  version.tree = folder / kTreeName;
  return version;
}

// Keyed by the row id rather than the per-game number. With AUTOINCREMENT an id is not given again
// after its row is deleted, so a folder name is not reused by a later version.
std::filesystem::path VersionFolder(const std::filesystem::path& data, std::int64_t id) {
  return data / "versions" / std::to_string(id);
}

std::string TorrentName(int game) {
  return std::to_string(game) + ".torrent";
}

std::string IndexName(int game) {
  return std::to_string(game) + ".idx";
}

}  // namespace ferrow::server
