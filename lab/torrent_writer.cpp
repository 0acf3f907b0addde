/*
 * Lists the package's files, the root name first in each path, in a libtorrent file_storage, then
 * hashes every v1 piece by streaming the files through one buffer in that same order, and bencodes
 * the result. A read cursor (file index, offset, open stream) carries across pieces, so each file
 * is opened once and read straight through.
 */
#include "lab/torrent_writer.h"

#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/file_storage.hpp>

#include <fstream>
#include <iterator>

namespace ferrow::lab {

std::vector<char> MakeTorrent(const Package& package) {
  lt::file_storage storage;
  for (const PackageFile& file : package.files) {
    std::string path = package.root_name + "/" + file.path;
    // Backslashes become "/", so "bin\x.dll" in root "Game" is stored as "Game/bin/x.dll".
    for (char& c : path) {
      if (c == '\\') c = '/';
    }
    storage.add_file(path, static_cast<std::int64_t>(file.size));
  }
  // v1 only and no canonical layout: no pad files, the files in exactly our order.
  lt::create_torrent torrent(storage, static_cast<int>(package.piece_size),
                             lt::create_torrent::v1_only);
  torrent.set_creation_date(0);
  std::vector<char> buffer(package.piece_size);
  std::size_t file_index = 0;
  std::uint64_t file_offset = 0;
  std::ifstream in;
  for (lt::piece_index_t piece(0); piece < torrent.end_piece(); ++piece) {
    // The piece's bytes run on across file ends, in the package order.
    const auto length = static_cast<std::size_t>(torrent.piece_size(piece));
    std::size_t filled = 0;
    while (filled < length) {
      if (file_index >= package.files.size()) throw PackageError("files shorter than listed");
      const PackageFile& file = package.files[file_index];
      // A file read to its end, or a zero-length one from the start, is closed and skipped without
      // being opened.
      if (file_offset == file.size) {
        ++file_index;
        file_offset = 0;
        in.close();
        continue;
      }
      if (!in.is_open()) {
        in.open(file.native, std::ios::binary);
        if (!in) throw PackageError("cannot read " + file.native);
      }
      // For example, a 16384-byte piece with 10000 bytes left in the current file takes those, and
      // the next file supplies the other 6384.
      const auto want = static_cast<std::streamsize>(
          std::min<std::uint64_t>(length - filled, file.size - file_offset));
      in.read(buffer.data() + filled, want);
      if (in.gcount() != want) throw PackageError("file changed while reading: " + file.native);
      filled += static_cast<std::size_t>(want);
      file_offset += static_cast<std::uint64_t>(want);
    }
    torrent.set_hash(piece, lt::hasher(buffer.data(), static_cast<int>(length)).final());
  }
  std::vector<char> out;
  lt::bencode(std::back_inserter(out), torrent.generate());
  return out;
}

}  // namespace ferrow::lab
