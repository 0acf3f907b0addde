/*
 * Positional reads and writes, length queries and truncation on already opened entries, built on
 * POSIX calls. Each call loops until the whole range is done, restarts after EINTR, and turns a
 * failure into a libtorrent error code taken from errno.
 */
#include "engine/disk_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace lumora {
namespace lt = libtorrent;

// Must run right after the failing call, before anything else can change errno.
lt::error_code LastSystemError() {
  return lt::error_code(errno, lt::system_category());
}

bool MeansLink(const lt::error_code& ec) {
  return ec.category() == lt::system_category() && ec.value() == ELOOP;
}

// Returns fewer bytes than asked only at end of file: asking 100 bytes at offset 950 of a
// 1000-byte file gives 50. It returns -1 with `ec` set on error.
std::int64_t ReadAt(const ferrow::platform::OpenedEntry& file, char* out, std::int64_t size,
                    std::int64_t offset, lt::error_code& ec) {
  std::int64_t done = 0;
  while (done < size) {
    const ssize_t n = pread(file.native(), out + done, static_cast<std::size_t>(size - done),
                            static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ec = LastSystemError();
      return -1;
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

bool WriteAt(const ferrow::platform::OpenedEntry& file, const char* data, std::int64_t size,
             std::int64_t offset, lt::error_code& ec) {
  std::int64_t done = 0;
  while (done < size) {
    const ssize_t n = pwrite(file.native(), data + done, static_cast<std::size_t>(size - done),
                             static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of zero bytes would loop forever, so it is reported as a full disk.
      if (n == 0) errno = ENOSPC;
      ec = LastSystemError();
      return false;
    }
    done += n;
  }
  return true;
}

void PrepareForWrites(const ferrow::platform::OpenedEntry&) {}

std::int64_t FileLength(const ferrow::platform::OpenedEntry& file, lt::error_code& ec) {
  struct stat st {};
  if (fstat(file.native(), &st) != 0) {
    ec = LastSystemError();
    return -1;
  }
  return st.st_size;
}

bool SetFileLength(const ferrow::platform::OpenedEntry& file, std::int64_t length,
                   lt::error_code& ec) {
  if (ftruncate(file.native(), static_cast<off_t>(length)) != 0) {
    ec = LastSystemError();
    return false;
  }
  return true;
}

}  // namespace lumora
