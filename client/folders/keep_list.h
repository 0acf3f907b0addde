// The café's keep lists, "\NoKillDir.dat" and "\NoKillFile.dat" in the application
// directory, read the way cafés write them. What a line keeps is the clean-up's to decide
// (ScanFolder); here the files become lines.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ferrow::client {

// The lines of a keep list's text: split at CR LF, LF or CR; in each, spaces and tabs around
// it dropped, "/" taken as "\" and leading "\" dropped (a line is a path below the game
// folder either way). Lines left empty name nothing and are dropped.
std::vector<std::string> KeepListLines(std::string_view text);

// The lines of the keep list in the file at `path`: none when there is no such file or it is
// empty. A byte-order mark (UTF-8, UTF-16LE, UTF-16BE) decides the encoding; without one,
// well-formed UTF-8 is read as UTF-8 and anything else in the ANSI code page. A file that is
// there but cannot be read, or whose bytes are no text of its encoding, raises a Failure:
// nothing may be deleted on the strength of a keep list read in part.
std::vector<std::string> ReadKeepList(const std::string& path);

}  // namespace ferrow::client
