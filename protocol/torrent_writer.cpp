/*
 * Hashes a package's byte stream piece by piece and turns those hashes into a bencoded v1 torrent.
 * PieceHasher keeps at most one open piece: Add takes bytes strictly in stream order, and when a
 * piece is complete its SHA-1 goes into a flat string at piece × 20 and the piece is marked
 * present. Set fills in a piece without reading it. Finish hands over the string only when no
 * piece is half done and every piece has a hash. PackFolder chains this: list the package, hash it
 * in one pass through the sink, then build the torrent.
 */
#include "protocol/torrent_writer.h"

#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/file_storage.hpp>
#include <libtorrent/hasher.hpp>

#include <algorithm>
#include <iterator>

namespace ferrow::protocol {

struct PieceHasher::Open {
  std::uint32_t piece = 0;
  std::uint64_t next = 0;  // the stream offset the piece's next byte must come from
  lt::hasher hasher;
};

PieceHasher::PieceHasher(std::uint64_t total_size, std::uint32_t piece_size)
    : total_(total_size),
      piece_size_(piece_size),
      count_(static_cast<std::uint32_t>((total_size + piece_size - 1) / piece_size)),
      hashes_(std::size_t{count_} * kPieceHashSize, '\0'),
      has_(count_, false) {}

PieceHasher::~PieceHasher() = default;

void PieceHasher::Add(std::uint64_t offset, const char* data, std::size_t size) {
  // Bytes reaching past the stream's end are refused before anything is hashed.
  if (offset + size > total_) throw PackageError("bytes beyond the package's end");
  while (size > 0) {
    const auto piece = static_cast<std::uint32_t>(offset / piece_size_);
    const std::uint64_t start = std::uint64_t{piece} * piece_size_;
    // A piece ends at the next piece boundary, except the last one, which ends at total_.
    const std::uint64_t end = std::min<std::uint64_t>(start + piece_size_, total_);
    if (!open_ || open_->piece != piece) {
      // Bytes for another piece while one is still open mean the open piece got short bytes; it
      // raises rather than dropping them.
      if (open_) throw PackageError("piece " + std::to_string(open_->piece) + " left unfinished");
      open_ = std::make_unique<Open>();
      open_->piece = piece;
      open_->next = start;
    }
    // A new piece starts at its first byte and each call must go on exactly where the last
    // stopped; a gap or an overlap raises.
    if (offset != open_->next) {
      throw PackageError("piece " + std::to_string(piece) + " fed out of order");
    }
    // The cap at the piece end splits a call across a boundary: with 4 MiB pieces, 2 MiB at offset
    // 3 MiB finishes piece 0 with 1 MiB, then the loop opens piece 1 with the rest.
    const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(end - offset, size));
    open_->hasher.update(data, static_cast<int>(take));
    open_->next += take;
    offset += take;
    data += take;
    size -= take;
    if (open_->next == end) {
      const lt::sha1_hash digest = open_->hasher.final();
      std::copy(digest.begin(), digest.end(),
                hashes_.begin() + std::ptrdiff_t{piece} * std::ptrdiff_t{kPieceHashSize});
      has_[piece] = true;
      // Closing the piece lets the next Add open the following one.
      open_.reset();
    }
  }
}

void PieceHasher::Set(std::uint32_t piece, std::string_view hash) {
  if (piece >= count_ || hash.size() != kPieceHashSize) throw PackageError("bad piece hash");
  std::copy(hash.begin(), hash.end(),
            hashes_.begin() + std::ptrdiff_t{piece} * std::ptrdiff_t{kPieceHashSize});
  has_[piece] = true;
}

ByteSink PieceHasher::Sink() {
  return
      [this](std::uint64_t offset, const char* data, std::size_t size) { Add(offset, data, size); };
}

std::string PieceHasher::Finish() const {
  if (open_) throw PackageError("piece " + std::to_string(open_->piece) + " left unfinished");
  const auto missing = std::find(has_.begin(), has_.end(), false);
  if (missing != has_.end()) {
    throw PackageError("piece " + std::to_string(missing - has_.begin()) + " not hashed");
  }
  return hashes_;
}

std::vector<char> MakeTorrent(const Package& package, std::string_view piece_hashes) {
  lt::file_storage storage;
  for (const PackageFile& file : package.files) {
    std::string path = package.root_name + "/" + file.path;
    // Backslashes become '/' so that Windows-style relative paths turn into torrent path parts
    // under the root name.
    std::replace(path.begin(), path.end(), '\\', '/');
    storage.add_file(path, static_cast<std::int64_t>(file.size));
  }
  // v1 only and no canonical layout: no pad files, the files in exactly our order.
  lt::create_torrent torrent(storage, static_cast<int>(package.piece_size),
                             lt::create_torrent::v1_only);
  // A zero date keeps the output the same on every run.
  torrent.set_creation_date(0);
  // Both the byte count and libtorrent's own piece count, taken from the file sizes, must match
  // the package, so set_hash never reads past the given hashes.
  if (piece_hashes.size() != std::size_t{package.PieceCount()} * kPieceHashSize ||
      torrent.num_pieces() != static_cast<int>(package.PieceCount())) {
    throw PackageError("the piece hashes do not match the package");
  }
  for (lt::piece_index_t piece(0); piece < torrent.end_piece(); ++piece) {
    const auto at = static_cast<std::size_t>(static_cast<int>(piece)) * kPieceHashSize;
    torrent.set_hash(piece, lt::sha1_hash(piece_hashes.data() + at));
  }
  std::vector<char> out;
  lt::bencode(std::back_inserter(out), torrent.generate());
  return out;
}

PackedFolder PackFolder(const std::string& native_folder, std::uint32_t piece_size) {
  PackedFolder packed{ListPackage(native_folder, piece_size), {}};
  PieceHasher pieces(packed.package.TotalSize(), piece_size);
  // One read of every file feeds the package hashes and the piece hasher together, and Finish
  // checks that the pass covered every piece.
  HashPackage(packed.package, pieces.Sink());
  packed.torrent = MakeTorrent(packed.package, pieces.Finish());
  return packed;
}

}  // namespace ferrow::protocol
