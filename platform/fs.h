// File-system primitives of the platform.
//
// Paths are the program's texts: Windows paths with "\" separators and drive letters. On
// Windows they go to the wide-character functions unchanged. On Linux NativePath turns
// them into POSIX paths: a leading drive letter "X:" becomes the directory that the drive
// table maps X to, and every "\" becomes "/" (see README). The drive table is read from
// the [DRIVES] section of CONFIG.INI in the executable's folder on first use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ferrow::platform {

// The full path of the running executable, in the program's form ("\" separators).
std::string ExecutablePath();

// The program's path in the form the system's calls take. A drive letter with no mapping
// gives a path under "/nonexistent-drive-X", which no call finds.
std::string NativePath(std::string_view path);

// The program's form of a native path (Linux: "/" becomes "\"; Windows: unchanged).
std::string ProgramPath(std::string_view native_path);

// Maps a drive letter to a directory (Linux); overrides the table of CONFIG.INI.
// Windows ignores it.
void SetDriveDirectory(char letter, const std::string& native_dir);
// Forgets the drive table, so that the next use reads CONFIG.INI again.
void ResetDriveTable();

// True when the system reports attributes for the path (a file or a folder).
bool PathExists(std::string_view path);
bool IsDirectory(std::string_view path);

// Creates one folder; false when it exists already or cannot be made.
bool MakeDirectory(std::string_view path);

// Deletes one file; false when it could not.
bool RemoveFile(std::string_view path);

// The size of a file, or nothing when it cannot be read.
std::optional<std::uint64_t> FileSize(std::string_view path);

// True when the path itself is a symbolic link, a junction or a volume mount point (a
// name-surrogate reparse point on Windows; compressed or cloud files are no links),
// whatever it points to; false when it is anything else or missing.
bool IsLink(std::string_view path);

// True when `candidate` names the folder `folder` or one of its parents, as the system
// resolves both: links are followed and the objects compared by identity (device and file
// number), so letter case, links, short names or other spellings of the same folder cannot
// disguise it. A candidate that does not exist is compared by its text alone, ignoring case.
bool IsSameOrAbove(std::string_view candidate, std::string_view folder);

}  // namespace ferrow::platform
