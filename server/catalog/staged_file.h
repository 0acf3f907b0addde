// Reading files below a folder held open (the operator's staging folder, a folder of the
// content store): every file is opened below it one component at a time, never through a
// symbolic link (one planted after the folder was listed fails the open), and every byte
// read is counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/open_beneath.h"

namespace ferrow::server {

class StagedFolder {
 public:
  // Raises CatalogError when the folder cannot be held (missing, a link, not a folder).
  explicit StagedFolder(const std::filesystem::path& folder);
  const platform::OpenedEntry& Held() const { return folder_; }
  // Bytes read through every file opened below it.
  std::uint64_t BytesRead() const { return bytes_read_; }
  void CountRead(std::uint64_t bytes) { bytes_read_ += bytes; }

 private:
  platform::OpenedEntry folder_;
  std::uint64_t bytes_read_ = 0;
};

class StagedFile {
 public:
  // `relative`: "\" between components. Raises CatalogError when it cannot be opened.
  StagedFile(StagedFolder& folder, const std::string& relative);
  // Reads exactly `size` bytes from `offset`; raises CatalogError when the file is shorter
  // now or cannot be read.
  void ReadAt(std::uint64_t offset, char* data, std::size_t size);

 private:
  StagedFolder& folder_;
  std::string relative_;
  platform::OpenedEntry file_;
};

}  // namespace ferrow::server
