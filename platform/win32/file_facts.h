// The facts and times of a file through a handle already open on it (Windows side only).
//
// Both read or write the file's attributes alone, never its data, so they work on a file a
// running game holds open with any sharing and on a read-only file. The path-based
// QueryFileFacts and SetAllFileTimes open the file and call these; the operations below a
// game folder call them on the handles of their own relative opens.
#pragma once

#include <windows.h>

#include <optional>

#include "platform/file_ops.h"

namespace ferrow::platform {

// Size, last-write, last-access and creation time of the open file (FileStandardInfo and
// FileBasicInfo), with the grain of its volume (GrainOfOpenFile). The handle needs
// FILE_READ_ATTRIBUTES. Nothing for a folder or when the system cannot report them.
std::optional<FileFacts> FactsOfOpenFile(HANDLE file);

// Sets the creation, last-access and last-write time of the open file (FileBasicInfo); a
// zero time leaves the times as they are, times of 2^63 ticks and beyond are refused. A
// file that has the times already within its volume's grain (HasAllFileTimes) is left
// alone, which needs FILE_READ_ATTRIBUTES too; the writing needs FILE_WRITE_ATTRIBUTES only.
// True on success.
bool SetTimesOfOpenFile(HANDLE file, FileTime time);

// The grain of the times on the volume that holds the open file, by its file system's name
// (GrainOfFileSystem), remembered per volume serial number. Every tick when the volume
// cannot be asked.
TimeGrain GrainOfOpenFile(HANDLE file);

}  // namespace ferrow::platform
