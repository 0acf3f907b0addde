// Positional reads and writes of a file opened beneath a game folder
// (platform/open_beneath.h), and its length. Every failure gives the system's error code
// (errno, GetLastError) in libtorrent's system category, so that a full disk reaches the
// downloader as the file error it is.
#pragma once

#include <libtorrent/error_code.hpp>

#include <cstdint>

#include "platform/open_beneath.h"

namespace lumora {

// The calling thread's last system error.
libtorrent::error_code LastSystemError();

// True when an open beneath a folder failed because a link or junction stood on the way.
bool MeansLink(const libtorrent::error_code& ec);

// Reads up to `size` bytes at `offset`, fewer only at the end of the file; the count read,
// or -1 with `ec` set.
std::int64_t ReadAt(const ferrow::platform::OpenedEntry& file, char* out, std::int64_t size,
                    std::int64_t offset, libtorrent::error_code& ec);

// Writes all `size` bytes at `offset`; false with `ec` set (a full disk among others).
bool WriteAt(const ferrow::platform::OpenedEntry& file, const char* data, std::int64_t size,
             std::int64_t offset, libtorrent::error_code& ec);

// Readies a file opened for writing for blocks written in any order: sparse on Windows, so
// that a block far out does not fill the gap before it with zeros first; nothing on Linux,
// where files are sparse anyway.
void PrepareForWrites(const ferrow::platform::OpenedEntry& file);

// The file's length; -1 with `ec` set.
std::int64_t FileLength(const ferrow::platform::OpenedEntry& file, libtorrent::error_code& ec);

// Sets the file's length (cuts it or extends it with zeros).
bool SetFileLength(const ferrow::platform::OpenedEntry& file, std::int64_t length,
                   libtorrent::error_code& ec);

}  // namespace lumora
