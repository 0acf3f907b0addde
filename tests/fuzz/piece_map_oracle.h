// What the fast check's piece map has to say, worked out by byte ranges from the two
// package indexes and the game files as they were before the check, without its way of
// walking them: a piece that holds a byte the folder may lack is fetched; a piece that
// holds none is kept. Between the two lies the slack the check is allowed: the piece at the
// end of a file fetched whole (the piece after it when the file ends on a boundary; the
// piece at its offset when it is empty), and every piece of a file whose facts the check
// itself changed on the way (an earlier empty file created where this one is looked for).
//
// A file's bytes the folder may lack:
//  - a file of at most 10 MiB: all of them, unless its change tag is the same in both
//    indexes (a file the local index does not list has an empty tag) and its time text
//    or its size on disk is the server's;
//  - a bigger file: all of them when the local index has no block list for it or it is
//    missing or empty on disk; otherwise block k (bytes k x piece size to (k + 1) x piece
//    size from the file's first byte) when the local list lacks it or holds another hash,
//    or when the disk holds fewer of its bytes than the server's file has.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/m_language.h"

namespace ferrow::fuzz {

enum class PieceVerdict : std::uint8_t { kKeep, kFetch, kEither };

// A file's size and time text, as the client reads them (size 0 and "0*0" when missing).
struct FileState {
  std::uint64_t size = 0;
  std::string time;
  bool operator==(const FileState&) const = default;
};

struct OracleInput {
  const protocol::mLanguage* server = nullptr;
  const protocol::mLanguage* local = nullptr;
  std::int64_t piece_count = 0;
  std::int64_t piece_size = 0;
  // One per server FILELIST entry: before the check and after it.
  std::vector<FileState> before;
  std::vector<FileState> after;
};

// The server index's FILELIST paths in order (the first "|" field of each value).
std::vector<std::string> ServerPaths(const protocol::mLanguage& server);

// One verdict per piece; nothing for indexes the check must refuse (a short entry, no block
// list for a big file) and for sizes that add up past 63 bits, which are not judged.
std::optional<std::vector<PieceVerdict>> ExpectedPieces(const OracleInput& input);

}  // namespace ferrow::fuzz
