// The section names of an INI file (the service host's own reader).
#pragma once

#include <string>
#include <vector>

namespace ferrow {

// Fills `names` with the section names of the file, in file order; true when there was at
// least one. False (names untouched) for a missing file, a file without sections and on
// any failure. At most 65536 characters of names are read.
bool ReadIniSectionNames(const std::string& file, std::vector<std::string>& names);

}  // namespace ferrow
