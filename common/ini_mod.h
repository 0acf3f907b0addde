// INI access through the system's profile functions (module iniMod).
#pragma once

#include <string>
#include <vector>

namespace ferrow {

// Writes key = value into the section of the file, creating file and section when missing.
// False when the write failed, or was refused because ReadIni would not give the value back
// exactly: a line end or NUL in any of the three texts, an empty key, a key that holds "="
// or begins with "[", blanks around the value, a value wrapped in quotes, a value longer
// than ReadIni returns, or text that is not well-formed UTF-8.
bool WriteIni(const std::string& file, const std::string& section, const std::string& key,
              const std::string& value);

// The value of the key; empty for a missing file, section or key, for a key whose value is
// its own name, and on any failure. A value longer than 65535 characters is cut.
std::string ReadIni(const std::string& file, const std::string& section, const std::string& key);

// Every entry of the section split at its first "=". True when the section had at least one
// entry and every entry had a "="; false otherwise. A missing or empty section leaves both
// lists as they were; an entry without "=" leaves them filled up to that entry.
bool ReadIniSection(const std::string& file, const std::string& section,
                    std::vector<std::string>& keys, std::vector<std::string>& values);

}  // namespace ferrow
