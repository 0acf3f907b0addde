// The server side of the package format: reads a game folder into a package (its files in a
// fixed order with sizes, times, change tags and block hashes, and its empty folders) and
// writes the packed package index. The torrent is written by torrent_writer.h from the same
// package, so the index and the torrent always agree on the files and their order.
//
// Order of the files: by relative path, compared component by component, each component by
// its UTF-8 bytes (so "a\z.bin" comes before "a.txt" and "B" before "a").
// Change tag: the SHA-256 of the file's content, 64 lower-case hex digits.
// Block hash: the SHA-256 of the block's bytes, 64 lower-case hex digits; block k of a big
// file is its bytes k * piece size to (k + 1) * piece size (the last one shorter).
// File time: the last-write time as file time text (low and high 32 bits, signed, "*").
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/content_hash.h"

namespace ferrow::protocol {

// A folder that cannot be packaged: the text says why.
class PackageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct PackageFile {
  std::string path;    // below the game folder, "\" between components
  std::string native;  // the file on this machine
  std::uint64_t size = 0;
  std::string time;                 // file time text of the last write
  std::string tag;                  // change tag
  std::vector<std::string> blocks;  // block hashes, big files only
  std::uint64_t write_time = 0;     // the last write as a file time (what `time` writes)
};

struct Package {
  std::string root_name;  // the game folder's name: the torrent's root folder
  std::uint32_t piece_size = 0;
  std::vector<PackageFile> files;       // in the package order
  std::vector<std::string> empty_dirs;  // folders without entries, "\" separators, sorted

  std::uint64_t TotalSize() const;
  // Where each file begins in the package's byte stream.
  std::vector<std::uint64_t> Offsets() const;
  std::uint32_t PieceCount() const;
};

// Lists the game folder (a native path): the files in the package order with their sizes and
// times, and the empty folders; no file is read yet (tags and blocks stay empty). Every
// check of ReadPackage but the reading.
Package ListPackage(const std::string& native_folder, std::uint32_t piece_size);

// Receives the package's bytes as they are read, in order: `offset` counts from the first
// byte of the first file, the files laid end to end in the package order (as the torrent's
// pieces run over them).
using ByteSink = std::function<void(std::uint64_t offset, const char* data, std::size_t size)>;

// Hashes one file from its bytes in order: the change tag, and for a big file the block
// hashes.
class FileHasher {
 public:
  FileHasher(std::uint64_t size, std::uint32_t piece_size);
  void Update(const char* data, std::size_t size) {
    UpdateTag(data, size);
    UpdateBlocks(data, size);
  }
  // The two halves of Update: each must see every byte in order, and they may run on two
  // threads at once.
  void UpdateTag(const char* data, std::size_t size);
  void UpdateBlocks(const char* data, std::size_t size);
  bool Big() const { return big_; }
  // Sets the file's tag and blocks; raises PackageError unless exactly `size` bytes came.
  void Finish(PackageFile& file);

 private:
  std::uint64_t size_;
  std::uint32_t piece_size_;
  bool big_;
  std::uint64_t tag_done_ = 0;
  std::uint64_t blocks_done_ = 0;
  platform::Sha256 whole_;
  platform::Sha256 block_;
  std::vector<std::string> blocks_;
};

// Reads every file of a listed package once: its tag and blocks, and its bytes to `sink`
// (when given). Raises PackageError when a file cannot be read or changed its size.
void HashPackage(Package& package, const ByteSink& sink = {});

// Reads the game folder (a native path): ListPackage, then HashPackage. The piece size must be a
// power of two of at least 16 KiB. Raises PackageError for a folder without data, a symbolic link,
// a name Windows cannot hold or the index cannot carry ("|", "\", ":", "*", "?", "\"", "<", ">",
// control characters, a trailing dot or space), two paths equal but for case, or a big file whose
// path holds "=" or begins with "[".
Package ReadPackage(const std::string& native_folder, std::uint32_t piece_size,
                    const ByteSink& sink = {});

// The index text (sections FILELIST, BIGFILELIST, EMPTYDIR; CR LF line ends), and the index
// file: that text in the packet format (UTF-8, a zero byte, zlib behind the 8-byte header).
std::string IndexText(const Package& package);
std::vector<std::uint8_t> PackedIndex(const Package& package);
// Writes the packed index to a native path; raises PackageError when it cannot.
void WriteIndexFile(const Package& package, const std::string& native_path);

}  // namespace ferrow::protocol
