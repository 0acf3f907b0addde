// File operations beyond the primitives of fs.h: disk space, file times, lengths, whole-file
// reads and copies, directory listings that tell links apart, and the shell's folder
// operation.
//
// Paths are the program's texts (see fs.h); every function maps them with NativePath.
// None of them throws: each reports failure through its result.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_times.h"

namespace ferrow::platform {

// 100-ns intervals from 1601-01-01 to 1970-01-01.
inline constexpr std::int64_t kUnixEpochTicks = 116444736000000000;

// A POSIX time as seconds and nanoseconds since 1970 (nanoseconds in 0..999999999).
struct UnixTime {
  std::int64_t seconds;
  std::int64_t nanoseconds;
};

// Exact conversion: every file time has one POSIX time (a multiple of 100 ns).
constexpr UnixTime ToUnixTime(FileTime time) {
  // Split first so that times beyond 2^63 ticks do not overflow the signed arithmetic.
  const std::int64_t whole = static_cast<std::int64_t>(time / 10000000);
  const std::int64_t rest = static_cast<std::int64_t>(time % 10000000);
  return {whole - kUnixEpochTicks / 10000000, rest * 100};
}

// The file time of a POSIX time, rounded down to 100 ns; nothing before 1601 (or beyond the
// 64-bit count).
constexpr std::optional<FileTime> FromUnixTime(UnixTime time) {
  constexpr std::int64_t kEpochSeconds = kUnixEpochTicks / 10000000;
  if (time.nanoseconds < 0 || time.nanoseconds > 999999999) return std::nullopt;
  if (time.seconds < -kEpochSeconds) return std::nullopt;
  const auto seconds = static_cast<std::uint64_t>(time.seconds + kEpochSeconds);
  if (seconds > (UINT64_MAX - 9999999) / 10000000) return std::nullopt;
  return seconds * 10000000 + static_cast<std::uint64_t>(time.nanoseconds / 100);
}

// Total and free bytes of the volume that holds `root` (a drive root such as "C:\"), asked
// through the ANSI form of the path on Windows. Nothing when the system cannot report it.
struct DiskFigures {
  std::uint64_t total_bytes;
  std::uint64_t free_bytes;
};
std::optional<DiskFigures> QueryDiskSpace(std::string_view root);

// Size and times of an existing regular file (links followed), and how finely its volume
// keeps them. Windows opens its attributes alone, sharing everything, so a file a running
// game holds open still reports its facts. Linux keeps times in nanoseconds: there
// `last_access` is 0 when either time falls between two ticks, which no FileTime tells
// exactly; it has no creation time (0, and its grain 0).
struct FileFacts {
  std::uint64_t size;
  FileTime last_write;
  FileTime last_access;
  FileTime creation = 0;
  TimeGrain grain = kExactTimes;
};
std::optional<FileFacts> QueryFileFacts(std::string_view path);

// The write operations below never follow a symbolic link or junction in the file's place:
// such a link is refused (or, for CopyFileOver on Linux, replaced), its target untouched.

// Sets the creation, last-access and last-write time of an existing file (Linux has no
// settable creation time: access and modification). A zero time leaves that time as it is,
// as the Windows call defines; times of 2^63 ticks and beyond are refused. Windows opens the
// file's attributes alone, so a read-only file or one in use takes its times too; Linux
// sets the times by name, which its owner may do on a read-only file too. A file that has
// the times already (HasAllFileTimes) is left as it is. True on success.
bool SetAllFileTimes(std::string_view path, FileTime time);
// True when a file with these facts has every time SetAllFileTimes would give it, so that
// the call would change nothing: each time lies less than its volume's grain from `time`
// (exactly equal on NTFS and Linux; FAT's 2 s, exFAT's 10 ms, see file_times.h). False
// for a zero time. SetAllFileTimes asks this itself and then leaves the file alone.
bool HasAllFileTimes(const FileFacts& facts, FileTime time);

// Opens the file for writing (creating it when missing) and sets its end at `length`,
// extending or truncating it. True on success.
bool SetFileLengthTo(std::string_view path, std::uint64_t length);

// Creates the file, or truncates an existing one to length 0. True on success.
bool CreateOrTruncateFile(std::string_view path);

// Reads the whole file. False (bytes empty) when it cannot be opened or read, or is empty.
bool ReadWholeFile(std::string_view path, std::vector<std::uint8_t>& bytes);

// Copies a file, replacing an existing destination. True on success.
bool CopyFileOver(std::string_view source, std::string_view destination);

// Deletes a file, or a symbolic link or junction itself (never what it points to).
bool RemoveFileOrLink(std::string_view path);

// One entry of a folder listing.
enum class EntryKind { kFile, kFolder, kLink };
struct FolderEntry {
  std::string name;
  // kLink: a symbolic link, junction or mount point, whatever it points to (on Windows a
  // name-surrogate reparse point; a compressed or cloud file is a kFile).
  EntryKind kind;
};

// Every entry of the folder but "." and "..", hidden and system ones included, in the
// system's order. False when the folder cannot be listed.
bool ListFolder(std::string_view folder, std::vector<FolderEntry>& entries);

// The shell's file operation on one source (and one destination for move and copy):
// 1 move, 2 copy, 3 delete, 4 rename; no owner window, no progress, no confirmation and no
// error display, no undo (a deletion is permanent). A folder goes with everything in it;
// links inside it are removed themselves, never followed. Returns the operation's result,
// 0 on success.
inline constexpr std::int32_t kShellMove = 1;
inline constexpr std::int32_t kShellCopy = 2;
inline constexpr std::int32_t kShellDelete = 3;
inline constexpr std::int32_t kShellRename = 4;
std::int32_t ShellFileOperation(std::int32_t operation, std::string_view source,
                                std::string_view destination);

}  // namespace ferrow::platform
