// The catalogue's tables (games, versions, version_files, hash_cache), made in this one
// place, and how a versions row reads back as a VersionInfo.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "server/catalog/catalog.h"
#include "server/store/database.h"

namespace ferrow::server {

// Creates the tables when missing; every connection that touches them calls it first.
void CreateCatalogTables(Database& db);

// The columns ReadVersion expects, in its order, for "SELECT <these> FROM versions ...".
inline constexpr char kVersionColumns[] =
    "id, game, number, size, files, published_at, info_hash, piece_size, root_name, "
    "torrent_sha256, index_sha256";
VersionInfo ReadVersion(const Statement& row, const std::filesystem::path& data);

// Where a version's parts lie below the data folder.
std::filesystem::path VersionFolder(const std::filesystem::path& data, std::int64_t id);
std::string TorrentName(int game);  // "<game>.torrent", as served
std::string IndexName(int game);    // "<game>.idx"
inline constexpr char kTreeName[] = "tree";

}  // namespace ferrow::server
