// Access rights of the files that the service's programs run or trust.
#pragma once

#include <string_view>

namespace ferrow::platform {

// Makes a folder writable by administrators only: Windows gives it a protected access list
// (full control for SYSTEM and Administrators, read and run for Users) inherited by
// everything in it, and makes Administrators the owner of the folder and of the entries
// directly in it (links and junctions left alone); Linux takes the write permission of
// group and others from the folder and the files in it and, run by root, makes root their
// owner. True on success.
bool RestrictProgramFolder(std::string_view folder);

// Makes a file that holds a secret readable and writable by administrators only (Windows:
// SYSTEM and Administrators; Linux: its owner, mode 0600). True on success.
bool RestrictToAdministrators(std::string_view file);

}  // namespace ferrow::platform
