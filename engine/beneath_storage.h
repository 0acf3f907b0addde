// One download's files on disk for the engine's disk I/O: the blocks of a piece mapped onto
// its files, each file opened below the held save path without links (engine/game_files.h)
// and kept in the shared file pool. Called from the disk threads; the jobs of one storage
// may run at once, except the check, which runs alone (engine/disk_jobs.h).
#pragma once

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/file_storage.hpp>
#include <libtorrent/storage_defs.hpp>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "engine/file_pool.h"

namespace lumora {

class BeneathStorage {
 public:
  BeneathStorage(const libtorrent::storage_params& params, std::uint32_t index, FilePool& pool);

  // The files where they go (the add parameters' renamed_files applied); the torrent's own
  // layout, which the v2 hashes follow.
  const libtorrent::file_storage& files() const { return files_; }
  const libtorrent::file_storage& original() const { return original_; }
  // Tells it from every other storage of the session, also from later ones in its slot.
  std::uint32_t Id() const { return index_; }

  // Reads `size` bytes of `piece` from `offset` on; pad files read as zeros. A missing file
  // (or a link in its place) is no_such_file_or_directory, a short one end of file.
  void Read(libtorrent::piece_index_t piece, int offset, char* out, int size,
            libtorrent::storage_error& error);
  // Writes them; a file error carries the system's code (a full disk among others).
  void Write(libtorrent::piece_index_t piece, int offset, const char* data, int size,
             libtorrent::storage_error& error);
  // The start of a download: makes the empty files and tells whether the pieces the add
  // parameters claim may be trusted (every file holding one exists) or every piece must be
  // hashed (no claim and some file has bytes).
  // `claimed`: the add parameters hold resume data; `have`: the pieces they say are on disk.
  libtorrent::status_t Check(bool claimed,
                             const libtorrent::typed_bitfield<libtorrent::piece_index_t>& have,
                             libtorrent::storage_error& error);
  // Gives a file a new path below the save path; the file on disk stays where it is.
  void Rename(libtorrent::file_index_t file, const std::string& path);
  // Closes its files; once `removed`, it opens none again.
  void Release(bool removed = false);

 private:
  OpenFile File(libtorrent::file_index_t file, bool write, libtorrent::storage_error& error);
  // The held save path, opened on first use.
  const ferrow::platform::OpenedEntry* Folder(libtorrent::storage_error& error);
  std::string Relative(libtorrent::file_index_t file) const;

  libtorrent::file_storage files_;
  libtorrent::file_storage original_;
  std::string save_path_;
  std::uint32_t index_;
  FilePool& pool_;
  std::mutex folder_mutex_;
  ferrow::platform::OpenedEntry folder_;
  libtorrent::error_code folder_error_;
  bool folder_tried_ = false;
  std::atomic<bool> removed_{false};
};

}  // namespace lumora
