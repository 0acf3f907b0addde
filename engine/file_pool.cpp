/*
 * Keeps the shared handles of open files in one list, most recently used first, keyed by storage
 * and file index and guarded by one mutex. Find moves a hit to the front. Keep puts a new handle
 * at the front and trims the tail down to size_. Forget drops every entry of a storage, and Resize
 * changes the bound. Because handles are shared_ptrs, dropping an entry closes a file only after
 * its last user lets go.
 */
#include "engine/file_pool.h"

namespace lumora {
namespace lt = libtorrent;

OpenFile FilePool::Find(std::uint32_t storage, lt::file_index_t file, bool write) {
  std::lock_guard lock(mutex_);
  for (auto entry = entries_.begin(); entry != entries_.end(); ++entry) {
    if (entry->storage != storage || entry->file != file) continue;
    // A read-only entry can't serve a write. The nullptr makes the caller open the file for
    // writing and hand it to Keep, which then replaces this entry.
    if (write && !entry->write) return nullptr;
    entry->last_use = lt::clock_type::now();
    entries_.splice(entries_.begin(), entries_, entry);
    return entries_.front().opened;
  }
  return nullptr;
}

OpenFile FilePool::Keep(std::uint32_t storage, lt::file_index_t file, bool write,
                        ferrow::platform::OpenedEntry opened) {
  auto shared = std::make_shared<const ferrow::platform::OpenedEntry>(std::move(opened));
  std::vector<OpenFile> closing;  // closed after the lock is given up
  std::lock_guard lock(mutex_);
  for (auto entry = entries_.begin(); entry != entries_.end(); ++entry) {
    if (entry->storage != storage || entry->file != file) continue;
    // Another thread opened it meanwhile: a writable one wins.
    if (entry->write || !write) return entry->opened;
    closing.push_back(std::move(entry->opened));
    entries_.erase(entry);
    break;
  }
  // The new entry goes in at the front, so the trim that follows removes older entries from the
  // back and never this one.
  entries_.push_front(Entry{storage, file, write, shared, lt::clock_type::now()});
  TrimLocked();
  return shared;
}

void FilePool::Forget(std::uint32_t storage) {
  // Declared before the lock, so the spliced entries, and any file whose last handle they hold,
  // are destroyed only after the mutex is released.
  std::list<Entry> closing;
  std::lock_guard lock(mutex_);
  for (auto entry = entries_.begin(); entry != entries_.end();) {
    // The successor is taken first because splice moves `entry` into `closing`, after which
    // incrementing it would walk that list.
    const auto next = std::next(entry);
    if (entry->storage == storage) closing.splice(closing.end(), entries_, entry);
    entry = next;
  }
}

std::vector<lt::open_file_state> FilePool::Status(std::uint32_t storage) const {
  std::vector<lt::open_file_state> states;
  std::lock_guard lock(mutex_);
  for (const Entry& entry : entries_) {
    if (entry.storage != storage) continue;
    states.push_back(lt::open_file_state{
        entry.file, entry.write ? lt::file_open_mode::read_write : lt::file_open_mode::read_only,
        entry.last_use});
  }
  return states;
}

void FilePool::Resize(int size) {
  std::lock_guard lock(mutex_);
  // Limit raises anything below 4 to 4, so Resize(0) still keeps four files. Shrinking drops the
  // least recently used entries at once.
  size_ = Limit(size);
  TrimLocked();
}

void FilePool::TrimLocked() {
  while (entries_.size() > size_) entries_.pop_back();
}

}  // namespace lumora
