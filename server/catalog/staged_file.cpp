/*
 * Holds a staging folder open and reads files below it at given offsets. StagedFolder keeps the
 * open folder and a byte counter. Each StagedFile opens one entry through that folder and adds
 * each chunk it reads to the counter, which the publisher reports as bytes read.
 */
#include "server/catalog/staged_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "server/catalog/catalog.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace ferrow::server {

StagedFolder::StagedFolder(const std::filesystem::path& folder)
    : folder_(platform::PinNativeFolder(folder.string())) {
  if (!folder_.valid()) throw CatalogError("cannot open the folder " + folder.string());
}

StagedFile::StagedFile(StagedFolder& folder, const std::string& relative)
    : folder_(folder),
      relative_(relative),
      file_(platform::OpenFileBeneath(folder.Held(), relative, {})) {
  if (!file_.valid()) {
    throw CatalogError("cannot read " + relative + ": " + std::strerror(errno));
  }
#ifndef _WIN32
  // Hints sequential access for the whole file, since an offset of 0 and a length of 0 cover all
  // of it, so the kernel can read ahead; the result is not checked.
  posix_fadvise(file_.native(), 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
}

void StagedFile::ReadAt(std::uint64_t offset, char* data, std::size_t size) {
  while (size > 0) {
#ifdef _WIN32
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    // Each pass asks for at most 1 GiB so that the count fits a DWORD. A 3 GiB request takes at
    // least three passes of the loop.
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (!ReadFile(file_.native(), data, want, &got, &at)) {
      throw CatalogError("cannot read " + relative_);
    }
#else
    const ssize_t got = pread(file_.native(), data, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw CatalogError("cannot read " + relative_ + ": " + std::strerror(errno));
#endif
    // Getting zero bytes while some are still wanted means the file now ends before offset plus
    // size, so it is shorter than when it was listed.
    if (got == 0) throw CatalogError("file changed while reading: " + relative_);
    folder_.CountRead(static_cast<std::uint64_t>(got));
    offset += static_cast<std::uint64_t>(got);
    data += got;
    size -= static_cast<std::size_t>(got);
  }
}

}  // namespace ferrow::server
