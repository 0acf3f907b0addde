// The files the disk I/O holds open, shared by every download: at most `size` of them, the
// one used longest ago closed first. A file handed out stays open for its user even when
// the pool lets go of it meanwhile.
#pragma once

#include <libtorrent/disk_interface.hpp>

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/open_beneath.h"

namespace lumora {

using OpenFile = std::shared_ptr<const ferrow::platform::OpenedEntry>;

class FilePool {
 public:
  explicit FilePool(int size) : size_(Limit(size)) {}

  // The open file, when the pool holds it (for writing when `write` is set).
  OpenFile Find(std::uint32_t storage, libtorrent::file_index_t file, bool write);
  // Keeps `opened` (replacing a read-only entry of the same file); returns it.
  OpenFile Keep(std::uint32_t storage, libtorrent::file_index_t file, bool write,
                ferrow::platform::OpenedEntry opened);
  // Lets go of every file of a storage.
  void Forget(std::uint32_t storage);
  std::vector<libtorrent::open_file_state> Status(std::uint32_t storage) const;
  void Resize(int size);

 private:
  struct Entry {
    std::uint32_t storage;
    libtorrent::file_index_t file;
    bool write;
    OpenFile opened;
    libtorrent::time_point last_use;
  };
  static std::size_t Limit(int size) { return static_cast<std::size_t>(size < 4 ? 4 : size); }
  void TrimLocked();

  mutable std::mutex mutex_;
  std::list<Entry> entries_;  // the most recently used first
  std::size_t size_;
};

}  // namespace lumora
