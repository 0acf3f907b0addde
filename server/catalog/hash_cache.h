// The hashes of a game's staged files as last read, so that a re-publish reads only what
// changed. An entry holds while the file's size and last-write time are those it was read
// with (and the blocks were cut at the same piece size).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server/store/database.h"

namespace ferrow::server {

struct CachedHashes {
  std::string tag;
  std::vector<std::string> blocks;
};

struct CacheKey {
  std::string path;  // the file on the server, native
  std::uint64_t size = 0;
  std::string time;  // as the index writes it
  std::uint32_t piece_size = 0;
};

std::optional<CachedHashes> LookUpHashes(Database& db, int game, const CacheKey& key);
// A publish replaces the game's entries by those of the files it published: ForgetHashes,
// then RememberHashes for each.
void ForgetHashes(Database& db, int game);
void RememberHashes(Database& db, int game, const CacheKey& key, const CachedHashes& hashes);

}  // namespace ferrow::server
