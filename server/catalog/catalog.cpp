/*
 * Reads and writes the games and versions tables through the Database's prepared statements. The
 * game queries select id, name, category and path in the order ReadGame reads them. Every version
 * lookup goes through SelectVersions with a fixed WHERE clause, and First narrows its list to one.
 * CompareVersions checks that both ids exist, then compares the two versions' file maps by path.
 */
#include "server/catalog/catalog.h"

#include <algorithm>
#include <map>

#include "server/catalog/tables.h"

namespace ferrow::server {

namespace {

GameInfo ReadGame(const Statement& row) {
  return GameInfo{static_cast<int>(row.Int(0)), row.Text(1), row.Text(2), row.Text(3)};
}

std::vector<VersionInfo> SelectVersions(Database& db, const std::filesystem::path& data,
                                        const std::string& where, std::int64_t a,
                                        std::int64_t b = 0) {
  // The clause is pasted into the SQL text, and in this file only fixed literals pass through it;
  // ?1 is always bound and ?2 only when the clause names it, so b goes unused by one-parameter
  // lookups.
  Statement query =
      db.Prepare(std::string("SELECT ") + kVersionColumns + " FROM versions " + where);
  query.Bind(1, a);
  if (where.find("?2") != std::string::npos) query.Bind(2, b);
  std::vector<VersionInfo> versions;
  while (query.Step()) versions.push_back(ReadVersion(query, data));
  return versions;
}

std::optional<VersionInfo> First(std::vector<VersionInfo> versions) {
  if (versions.empty()) return std::nullopt;
  return std::move(versions.front());
}

// Path -> (size, tag) of a version's files.
std::map<std::string, std::pair<std::uint64_t, std::string>> FilesOf(Database& db,
                                                                     std::int64_t version) {
  Statement query = db.Prepare("SELECT path, size, tag FROM version_files WHERE version = ?1");
  query.Bind(1, version);
  // std::map keeps the paths sorted, which is what makes the diff's lists come out sorted; a
  // repeated path keeps its last row.
  std::map<std::string, std::pair<std::uint64_t, std::string>> files;
  while (query.Step()) {
    files[query.Text(0)] = {static_cast<std::uint64_t>(query.Int(1)), query.Text(2)};
  }
  return files;
}

}  // namespace

Catalog::Catalog(Database& db, std::filesystem::path data) : db_(db), data_(std::move(data)) {
  // The tables are created before any member query can run.
  CreateCatalogTables(db_);
}

std::vector<GameInfo> Catalog::Games() {
  Statement query = db_.Prepare("SELECT id, name, category, path FROM games ORDER BY id");
  std::vector<GameInfo> games;
  while (query.Step()) games.push_back(ReadGame(query));
  return games;
}

std::optional<GameInfo> Catalog::Game(int id) {
  Statement query = db_.Prepare("SELECT id, name, category, path FROM games WHERE id = ?1");
  query.Bind(1, id);
  if (!query.Step()) return std::nullopt;
  return ReadGame(query);
}

void Catalog::SaveGame(const GameInfo& game) {
  // An upsert: a new id inserts a row, and an existing id has its other three columns overwritten.
  db_.Prepare(
         "INSERT INTO games (id, name, category, path) VALUES (?1, ?2, ?3, ?4) "
         "ON CONFLICT (id) DO UPDATE SET name = ?2, category = ?3, path = ?4")
      .Bind(1, game.id)
      .Bind(2, game.name)
      .Bind(3, game.category)
      .Bind(4, game.path)
      .Run();
}

void Catalog::RemoveGame(int id) {
  // Its versions, their files and its hash cache go with it (ON DELETE CASCADE).
  db_.Prepare("DELETE FROM games WHERE id = ?1").Bind(1, id).Run();
}

std::vector<VersionInfo> Catalog::Versions(int game) {
  return SelectVersions(db_, data_, "WHERE game = ?1 ORDER BY number", game);
}

std::optional<VersionInfo> Catalog::Version(std::int64_t id) {
  return First(SelectVersions(db_, data_, "WHERE id = ?1", id));
}

std::optional<VersionInfo> Catalog::VersionByNumber(int game, int number) {
  return First(SelectVersions(db_, data_, "WHERE game = ?1 AND number = ?2", game, number));
}

std::optional<VersionInfo> Catalog::Latest(int game) {
  // This is the highest number, not the latest publish time.
  return First(SelectVersions(db_, data_, "WHERE game = ?1 ORDER BY number DESC LIMIT 1", game));
}

VersionDiff Catalog::CompareVersions(std::int64_t from, std::int64_t to) {
  if (!Version(from) || !Version(to)) throw CatalogError("no such version");
  const auto before = FilesOf(db_, from);
  const auto after = FilesOf(db_, to);
  VersionDiff diff;
  for (const auto& [path, file] : after) {
    const auto old = before.find(path);
    // A file counts as unchanged only when both its size and its tag agree; the same path with
    // another size or tag counts as changed.
    if (old != before.end() && old->second == file) {
      ++diff.unchanged;
      continue;
    }
    (old == before.end() ? diff.added : diff.changed).push_back(path);
    // Example: before {a:(10,X), b:(5,Y)} and after {a:(10,X), b:(7,Z), c:(3,W)} give unchanged 1,
    // changed [b], added [c] and 10 bytes to move, counted at the sizes in `to`.
    diff.bytes_to_move += file.first;
  }
  for (const auto& [path, file] : before) {
    // Only paths missing from `to` count as removed, and their sizes add nothing; comparing a
    // version with itself gives only unchanged files.
    if (!after.count(path)) diff.removed.push_back(path);
  }
  return diff;
}

}  // namespace ferrow::server
