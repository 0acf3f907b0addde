// Writes the BitTorrent v1 torrent of a package: the root folder is the package's root
// name, the files come in the package's order, and nothing varies between runs (no creation
// date, no creator, no file times), so the same folder always gives the same bytes. The
// piece hashes come from the pass that reads the files for the package (PieceHasher as the
// package's ByteSink), so every file is read once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/package_builder.h"

namespace ferrow::protocol {

inline constexpr std::size_t kPieceHashSize = 20;  // SHA-1

// The SHA-1 of every piece of a package's byte stream (the files laid end to end in the
// package order). A piece is hashed from the bytes added for it, which must come in order
// and whole; a piece whose hash is known already (Set) need not be added.
class PieceHasher {
 public:
  PieceHasher(std::uint64_t total_size, std::uint32_t piece_size);
  ~PieceHasher();
  PieceHasher(const PieceHasher&) = delete;
  PieceHasher& operator=(const PieceHasher&) = delete;

  std::uint32_t PieceCount() const { return count_; }
  // Bytes at `offset` of the stream. Raises PackageError when they skip part of a piece.
  void Add(std::uint64_t offset, const char* data, std::size_t size);
  // The piece's hash (kPieceHashSize bytes), known without reading it.
  void Set(std::uint32_t piece, std::string_view hash);
  // Whether the piece has its hash (set, or added whole).
  bool Has(std::uint32_t piece) const { return has_[piece]; }
  // This hasher as the sink of ReadPackage.
  ByteSink Sink();
  // The hashes end to end, kPieceHashSize bytes per piece; raises PackageError when a piece
  // has none.
  std::string Finish() const;

 private:
  struct Open;
  std::uint64_t total_;
  std::uint32_t piece_size_;
  std::uint32_t count_;
  std::string hashes_;
  std::vector<bool> has_;
  std::unique_ptr<Open> open_;  // the piece being hashed
};

// The bencoded torrent from the package and its piece hashes (PieceHasher::Finish). Raises
// PackageError when they do not match.
std::vector<char> MakeTorrent(const Package& package, std::string_view piece_hashes);

// A folder's package and its torrent, as ferrow_pack writes them: ListPackage, then one read
// of every file for the index's hashes and the torrent's pieces. Raises PackageError.
struct PackedFolder {
  Package package;
  std::vector<char> torrent;
};
PackedFolder PackFolder(const std::string& native_folder, std::uint32_t piece_size);

}  // namespace ferrow::protocol
