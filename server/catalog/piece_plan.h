// Which piece hashes a new version can take from the last one. A piece's hash depends only
// on its bytes; when every byte of a piece of the new version comes from files whose content
// is known unchanged (the same change tag), at the same offsets in those files and in the
// same order as in a piece of the last version, the two pieces hold the same bytes and the
// hash is taken over. A change of size moves every piece after it; pieces that no longer
// line up with the old ones are hashed again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferrow::server {

// A file as the torrent lays it: the files end to end in the package order.
struct LaidFile {
  std::uint64_t size = 0;
  std::string tag;  // change tag; empty: not known before reading (a new or changed file)
};

// For each piece of `now`, the hash of the piece of `before` with the same bytes, or nothing.
// `before_hashes` holds the last version's piece hashes end to end (`hash_size` bytes each);
// both versions must have the same piece size.
std::vector<std::optional<std::string>> ReusablePieces(const std::vector<LaidFile>& before,
                                                       std::string_view before_hashes,
                                                       const std::vector<LaidFile>& now,
                                                       std::uint32_t piece_size,
                                                       std::size_t hash_size);

}  // namespace ferrow::server
