// Path and wait helpers shared by both programs.
#pragma once

#include <cstdint>
#include <string>

namespace ferrow {

// The folder of the running executable, without a trailing "\". Asked of the system once;
// later calls return the cached text. Every file of the programs is named as this text
// followed by a relative name that begins with "\".
const std::string& AppPath();

// Replaces the cached application directory (tests that need a sandbox of their own); an
// empty path forgets it, so that the next AppPath asks the system again.
void SetAppPathForTesting(const std::string& path);

// True when the system reports attributes for the path (a file or a folder).
bool FileExists(const std::string& path);

// Creates the folder and every missing parent below the drive root; failures are ignored.
void CreateFolderTree(const std::string& path);

// Waits `ms` milliseconds while the program keeps handling its events (timers, datagrams).
void WaitWithEvents(std::uint32_t ms);

}  // namespace ferrow
