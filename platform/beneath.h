// Operations on what lies below one folder (a game folder) that never pass through a symbolic
// link or junction, so that a link planted in the folder, or a subfolder swapped for one while
// the client waits, cannot lead a write or a deletion outside it.
//
// A relative path ("\" or "/" between components) is walked from the open folder one
// component at a time, and a link met on the way fails the operation. The last component is
// never followed either: a link there is removed itself (RemoveFile, RemoveTree) or refuses
// the operation (every other one). Components "." and ".." and empty relative paths are
// refused where a name is needed. None of these throws.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/file_ops.h"

namespace ferrow::platform {

class Beneath {
 public:
  // Opens the folder (the program's form); nothing when it is missing, not a folder, or a
  // link or junction itself.
  static std::unique_ptr<Beneath> Open(std::string_view folder);
  Beneath(const Beneath&) = delete;
  Beneath& operator=(const Beneath&) = delete;
  ~Beneath();

  // The entries of a folder below (empty `relative`: the folder itself), as ListFolder.
  bool List(std::string_view relative, std::vector<FolderEntry>& entries) const;
  // Size and times of a regular file, as QueryFileFacts gives them; nothing when it is
  // missing, not a regular file, or a link.
  std::optional<FileFacts> Facts(std::string_view relative) const;
  // Deletes a file, or a link itself; false for a folder.
  bool RemoveFile(std::string_view relative) const;
  // Deletes a folder with everything in it, links inside removed themselves; a link given
  // here is removed itself; a file is deleted.
  bool RemoveTree(std::string_view relative) const;
  // Sets the creation (Windows), last-access and last-write times of a file (see
  // SetAllFileTimes); refused for a link.
  bool SetTimes(std::string_view relative, FileTime time) const;
  // Sets a file's length, creating it when missing; refused for a link or a folder.
  bool SetLength(std::string_view relative, std::uint64_t length) const;
  // Creates the folder and every missing one on the way; true when it exists afterwards.
  bool MakeFolders(std::string_view relative) const;
  // Writes `bytes` as the file `relative` (its folder must exist): in full under a new
  // temporary name beside it, flushed, then renamed into place, replacing a file or a link
  // itself there (a folder there refuses it). Nobody sees the file half written.
  bool WriteFile(std::string_view relative, std::span<const std::uint8_t> bytes) const;

  struct Impl;

 private:
  explicit Beneath(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The components of a relative path ("\" and "/" separate them, empty ones dropped);
// nothing when one is "." or "..".
std::optional<std::vector<std::string_view>> SplitBeneath(std::string_view relative);

}  // namespace ferrow::platform
