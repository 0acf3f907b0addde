/*
 * Writes a byte buffer to a file named by a program path. The replacing variant writes a synced
 * ".new" sibling and can restrict it to administrators. It then renames that sibling over the
 * target.
 */
#include "platform/file_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/access.h"
#include "platform/fs.h"

namespace ferrow::platform {

namespace {

// Loops because write may store fewer bytes than asked. EINTR retries, while an error or a
// zero-byte write ends the loop. The shortfall then makes the result false, as does a failed fsync
// or close.
bool WriteNative(const std::string& native, std::span<const std::uint8_t> bytes, bool flush) {
  const int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  const bool flushed = !flush || ::fsync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  return flushed && closed && written == bytes.size();
}

}  // namespace

bool WriteWholeFile(std::string_view path, std::span<const std::uint8_t> bytes) {
  return WriteNative(NativePath(path), bytes, false);
}

bool ReplaceWholeFile(std::string_view path, std::span<const std::uint8_t> bytes,
                      bool administrators_only) {
  const std::string target = NativePath(path);
  const std::string sibling = target + ".new";
  // RestrictToAdministrators gets the program path plus ".new", which NativePath maps to the same
  // sibling. On any failure the sibling is unlinked, so no partial ".new" file stays.
  if (!WriteNative(sibling, bytes, true) ||
      (administrators_only && !RestrictToAdministrators(std::string(path) + ".new")) ||
      ::rename(sibling.c_str(), target.c_str()) != 0) {
    ::unlink(sibling.c_str());
    return false;
  }
  return true;
}

}  // namespace ferrow::platform
