// The client's file and disk operations: disk space as text, three ways of deleting, the
// removal of a task's temporary files, copying and reading files, and the size, time and
// length operations that prepare a game folder.
//
// Paths are full path names in the program's form. None of these writes to the error log;
// each gives the neutral result its contract names when it fails (DoFolder alone raises).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/app_helpers.h"
#include "protocol/package_index.h"

namespace ferrow::client {

// A file time as text (the index's form, protocol/package_index.h): the low and the high 32
// bits of the count as signed decimals joined by "*" ("-1*30000000" for a low half with its
// top bit set). "0*0" stands for a time that could not be read.
using protocol::FileTimeText;
// The file time of a text: the number before the first "*" is the low half, the number
// after it the high half, each read as the programs read numbers (leading numeric part,
// rounded half to even to 32 bits). Nothing for a text without "*" or a half out of range.
std::optional<std::uint64_t> ParseFileTimeText(std::string_view text);

// Space of the drive named by the path's first two characters (letter and colon): kind 1
// total, 2 free, 3 used (total - free), in GiB with two decimals ("375.00"). Any other kind
// gives an empty text; a drive the system cannot report gives "0.00".
std::string GetDiskSpace(const std::string& path, std::int16_t kind);
// The text GetDiskSpace gives for these figures.
std::string DiskSpaceText(std::uint64_t total_bytes, std::uint64_t free_bytes, std::int16_t kind);

// Deletes the folder through the folder-deletion library Dravik (beside the executable) and
// waits for the end: `wait`(1) before every poll of the library's state, the first poll
// included, so that events are handled at least once during every deletion (a stop that
// came meanwhile is seen before the caller goes on); there is no time limit. `wait` must
// handle events, as WaitWithEvents does. True when the library reported success; false
// when it failed or cannot be loaded.
bool DelFolder(const std::string& path, void (*wait)(std::uint32_t ms) = &WaitWithEvents);

// Removes one trailing "\" and deletes the folder with everything in it, permanently and
// without any dialog (DoFolder, operation 3). False on any failure.
bool ShellDeleteFolder(const std::string& path);

// One call of the shell's file operation (1 move, 2 copy, 3 delete, 4 rename); the
// destination is used for 1 and 2 only. True when the operation returned 0. A failure while
// preparing or calling it is raised as a Failure with source "DoFolder".
bool DoFolder(const std::string& source, const std::string& destination, std::int32_t operation);

// Deletes a file (a link is removed itself); every failure is ignored.
void DelFile(const std::string& path);

// Deletes the task's temporary files in "\SyncTemp\" of the application directory: id +
// ".torrent", id + ".log", id + ".idx", in that order; missing files are no failure.
void DelTaskTemp(std::int32_t id);

// Copies a file, replacing an existing destination. True on success.
bool CopyOneFile(const std::string& source, const std::string& destination);

// Reads the whole file into `bytes`. False, with `bytes` empty, when the file cannot be
// opened or read or is empty.
bool ReadFileBytes(const std::string& path, std::vector<std::uint8_t>& bytes);

// True when both files can be read and hold the same bytes. Read piece by piece, so two
// large files cost a small buffer, not their size.
bool SameFileBytes(const std::string& first, const std::string& second);

// Creates the file, or truncates an existing one to length 0. Failures are ignored.
void CreateEmptyFile(const std::string& path);

// The file's size and last-write time text; size 0 and "0*0" when it cannot be opened.
void GetFileInfo(const std::string& path, std::uint64_t& size, std::string& time);

// Sets the creation, last-access and last-write times of an existing file to the time of
// the text. A text without "*", a time the system refuses, or a file that cannot be opened
// for writing changes nothing. The zero time ("0*0") means "leave unchanged" to the system's
// file-time call, so it changes nothing either.
void SetFileTimes(const std::string& path, const std::string& time_text);

// Sets the file's length (creating it when missing), extending or truncating it. A file that
// cannot be opened is left alone.
void SetFileLength(const std::string& path, std::uint64_t length);

}  // namespace ferrow::client
