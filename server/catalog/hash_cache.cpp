/*
 * Stores and reads a game's per-file hash cache in the hash_cache table, keeping the block hashes
 * as one concatenated string of 64-character pieces.
 */
#include "server/catalog/hash_cache.h"

namespace ferrow::server {

namespace {
constexpr std::size_t kHexDigest = 64;
}

std::optional<CachedHashes> LookUpHashes(Database& db, int game, const CacheKey& key) {
  Statement query = db.Prepare(
      "SELECT tag, blocks FROM hash_cache WHERE game = ?1 AND path = ?2 AND size = ?3 AND "
      "time = ?4 AND piece_size = ?5");
  query.Bind(1, game)
      .Bind(2, key.path)
      .Bind(3, static_cast<std::int64_t>(key.size))
      .Bind(4, key.time)
      .Bind(5, static_cast<std::int64_t>(key.piece_size));
  // A hit needs all five key fields to match, so a file that was touched, resized or cut at
  // another piece size is read again.
  if (!query.Step()) return std::nullopt;
  CachedHashes hashes;
  hashes.tag = query.Text(0);
  const std::string blocks = query.Text(1);
  // A row of any other shape counts as a miss; otherwise, 192 characters of blocks give three
  // block hashes.
  if (hashes.tag.size() != kHexDigest || blocks.size() % kHexDigest != 0) return std::nullopt;
  for (std::size_t at = 0; at < blocks.size(); at += kHexDigest) {
    hashes.blocks.push_back(blocks.substr(at, kHexDigest));
  }
  return hashes;
}

void ForgetHashes(Database& db, int game) {
  db.Prepare("DELETE FROM hash_cache WHERE game = ?1").Bind(1, game).Run();
}

void RememberHashes(Database& db, int game, const CacheKey& key, const CachedHashes& hashes) {
  std::string blocks;
  // The blocks are joined without separators, so each must be exactly 64 characters for
  // LookUpHashes to split them back.
  for (const std::string& block : hashes.blocks) blocks += block;
  db.Prepare(
        "INSERT OR REPLACE INTO hash_cache (game, path, size, time, piece_size, tag, blocks) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)")
      .Bind(1, game)
      .Bind(2, key.path)
      .Bind(3, static_cast<std::int64_t>(key.size))
      .Bind(4, key.time)
      .Bind(5, static_cast<std::int64_t>(key.piece_size))
      .Bind(6, hashes.tag)
      .Bind(7, blocks)
      .Run();
}

}  // namespace ferrow::server
