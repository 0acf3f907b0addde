// The content store below the data folder: every file content once, named by its change
// tag (store/<first 2 hex digits>/<tag>), read-only. A version's tree holds hard links to
// these files, so a content that several versions share takes its space once, and a store
// file that no tree links any more (a link count of 1) is garbage.
//
// Contents enter the store as copies written from the very bytes the publisher read and
// hashed, never as hard links to the operator's staging files: a staging file linked into
// the store would share its inode, and the game's own updater, an editor or an in-place
// copy tool writing into it later would change a published version under the seeder and
// under its hashes. Marking such a shared inode read-only would change the operator's file
// too, and root (the usual updater) ignores the mark; a reflink is copy-on-write but only
// some file systems have it, and a reflink taken apart from the read could hold other bytes
// than the ones hashed. A copy costs the changed files' bytes once in space and writing; the
// unchanged files of a re-publish are neither read nor copied.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

namespace ferrow::server {

// The store and the versions folder change only under this lock: publishes never overlap,
// and a collection never sweeps what a publish is linking.
std::mutex& StoreLock();

std::filesystem::path StoreFolder(const std::filesystem::path& data);
std::filesystem::path ObjectPath(const std::filesystem::path& data, const std::string& tag);
// True when the store holds the content (a regular file, not a link).
bool HasObject(const std::filesystem::path& data, const std::string& tag);

// A new store file being written under a temporary name (in the publish's own folder).
class NewObject {
 public:
  // Raises CatalogError when the file cannot be made (it must not exist yet).
  explicit NewObject(std::filesystem::path path);
  void Write(const char* data, std::size_t size);
  // Flushes and closes it, read-only. Raises CatalogError when a write failed.
  void Close();
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::ofstream out_;
};

// Starts writing the file's bytes to the disk without waiting for it, so that the flush
// before a commit (FlushToDisk) finds little left to do.
void StartWriteBack(const std::filesystem::path& file);

// Sets every folder below `root` and `root` itself (never through a link) to read-only
// (files are read-only as they are made) ...
void MakeTreeReadOnly(const std::filesystem::path& root);
// ... and deletes such a tree: links inside are removed themselves, never followed.
// True when it is gone.
bool RemoveTree(const std::filesystem::path& root);

// Waits until everything written to the data folder's file system is on the disk, so that a
// version whose rows are committed after it survives a power cut whole.
void FlushToDisk(const std::filesystem::path& data);

struct StoreSweep {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};
// Removes the store files that no version links any more.
StoreSweep SweepStore(const std::filesystem::path& data);

}  // namespace ferrow::server
