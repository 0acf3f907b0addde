/*
 * Carries one download's reads, writes and start-up check between libtorrent's piece layout and
 * the files on disk. Each request is cut by map_block into file slices. File takes a slice's
 * handle from the shared pool or opens it below the save folder, which Folder opens once. Rename,
 * Release and Check call pool_.Forget to close this storage's pooled handles, and removed_ stops
 * new opens once the download is gone.
 */
#include "engine/beneath_storage.h"

#include <boost/asio/error.hpp>

#include <cstring>

#include "engine/disk_file.h"
#include "engine/game_files.h"

namespace lumora {
namespace lt = libtorrent;

BeneathStorage::BeneathStorage(const lt::storage_params& params, std::uint32_t index,
                               FilePool& pool)
    : files_(params.mapped_files != nullptr ? *params.mapped_files : params.files),
      original_(params.files),
      save_path_(params.path),
      index_(index),
      pool_(pool) {}

const ferrow::platform::OpenedEntry* BeneathStorage::Folder(lt::storage_error& error) {
  std::lock_guard lock(folder_mutex_);
  // Only the first call opens the folder. A failure is kept in folder_error_ and returned to every
  // later call without a retry.
  if (!folder_tried_) {
    folder_tried_ = true;
    folder_ = PinSaveFolder(save_path_, folder_error_);
  }
  if (folder_.valid()) return &folder_;
  error = lt::storage_error(folder_error_, lt::operation_t::file_open);
  return nullptr;
}

std::string BeneathStorage::Relative(lt::file_index_t file) const {
  return files_.file_path(file);
}

OpenFile BeneathStorage::File(lt::file_index_t file, bool write, lt::storage_error& error) {
  if (OpenFile found = pool_.Find(index_, file, write)) return found;
  // After Release(true) no file is opened again; the job fails with operation_aborted.
  if (removed_) {
    error = lt::storage_error(lt::error_code(boost::asio::error::operation_aborted), file,
                              lt::operation_t::file_open);
    return nullptr;
  }
  const ferrow::platform::OpenedEntry* folder = Folder(error);
  if (folder == nullptr) return nullptr;
  lt::error_code ec;
  ferrow::platform::OpenedEntry opened = OpenGameFile(*folder, Relative(file), write, ec);
  if (!opened.valid()) {
    error = lt::storage_error(ec, file, lt::operation_t::file_open);
    return nullptr;
  }
  if (write) PrepareForWrites(opened);
  OpenFile kept = pool_.Keep(index_, file, write, std::move(opened));
  // Removed while this was opening: nothing of it may stay open once this job is done.
  if (removed_) pool_.Forget(index_);
  return kept;
}

void BeneathStorage::Read(lt::piece_index_t piece, int offset, char* out, int size,
                          lt::storage_error& error) {
  for (const lt::file_slice& slice : files_.map_block(piece, offset, size)) {
    const auto length = static_cast<std::size_t>(slice.size);
    if (files_.pad_file_at(slice.file_index)) {
      std::memset(out, 0, length);
      out += length;
      continue;
    }
    const OpenFile file = File(slice.file_index, false, error);
    if (!file) return;
    lt::error_code ec;
    const std::int64_t read = ReadAt(*file, out, slice.size, slice.offset, ec);
    if (read != slice.size) {
      // A short read leaves ec clear, so it is reported as end of file; a failed read (-1) keeps
      // the system's code.
      if (read >= 0) ec = boost::asio::error::eof;
      error = lt::storage_error(ec, slice.file_index, lt::operation_t::file_read);
      return;
    }
    out += length;
  }
}

void BeneathStorage::Write(lt::piece_index_t piece, int offset, const char* data, int size,
                           lt::storage_error& error) {
  for (const lt::file_slice& slice : files_.map_block(piece, offset, size)) {
    const auto length = static_cast<std::size_t>(slice.size);
    if (!files_.pad_file_at(slice.file_index)) {
      const OpenFile file = File(slice.file_index, true, error);
      if (!file) return;
      lt::error_code ec;
      if (!WriteAt(*file, data, slice.size, slice.offset, ec)) {
        error = lt::storage_error(ec, slice.file_index, lt::operation_t::file_write);
        return;
      }
    }
    // Pad slices are not written, but data still moves past them so the next slice lines up.
    data += length;
  }
}

lt::status_t BeneathStorage::Check(bool claimed, const lt::typed_bitfield<lt::piece_index_t>& have,
                                   lt::storage_error& error) {
  const ferrow::platform::OpenedEntry* folder = Folder(error);
  if (folder == nullptr) return lt::status_t::fatal_disk_error;
  // Empty files are never written by a transfer: they are made here.
  for (const lt::file_index_t file : files_.file_range()) {
    if (files_.pad_file_at(file) || files_.file_size(file) != 0) continue;
    // Opening an empty file for writing creates it. These handles are closed by the Forget below
    // before the files are inspected.
    if (!File(file, true, error)) return lt::status_t::fatal_disk_error;
  }
  pool_.Forget(index_);

  bool any_bytes = false;
  for (const lt::file_index_t file : files_.file_range()) {
    if (files_.pad_file_at(file) || files_.file_size(file) == 0) continue;
    lt::error_code ec;
    const ferrow::platform::OpenedEntry opened = OpenGameFile(*folder, Relative(file), false, ec);
    // These opens bypass the pool. A file has bytes only when it opens and its length is above
    // zero.
    const bool exists = opened.valid() && FileLength(opened, ec) > 0;
    any_bytes = any_bytes || exists;
    if (!claimed || opened.valid()) continue;
    // A claimed piece of a missing file cannot be trusted.
    const lt::piece_index_t first = files_.map_file(file, 0, 0).piece;
    const lt::piece_index_t last = files_.map_file(file, files_.file_size(file) - 1, 0).piece;
    for (lt::piece_index_t p = first; p <= last; ++p) {
      if (p < have.end_index() && have.get_bit(p)) {
        return lt::status_t::need_full_check;
      }
    }
  }
  if (claimed) return lt::status_t::no_error;
  // Without a claim, bytes already on disk must be hashed to be known. With no bytes at all, the
  // download starts empty and nothing needs checking.
  return any_bytes ? lt::status_t::need_full_check : lt::status_t::no_error;
}

void BeneathStorage::Rename(lt::file_index_t file, const std::string& path) {
  // Pooled handles are found by file index, so a kept handle would still point at the old path.
  pool_.Forget(index_);
  files_.rename_file(file, path);
}

void BeneathStorage::Release(bool removed) {
  // removed_ is never cleared, so a later Release(false) does not let the storage open files
  // again.
  if (removed) removed_ = true;
  pool_.Forget(index_);
}

}  // namespace lumora
