// The system's profile (INI) functions. On Windows these are the wide-character
// GetPrivateProfile*/WritePrivateProfileString functions; on Linux a reader and writer of
// our own that keeps their rules:
//  - sections and keys are matched regardless of letter case; surrounding blanks of section
//    names, keys and values are ignored, and a value wrapped in one pair of double or
//    single quotes loses them when read;
//  - the first of two equal keys (or sections) wins when reading;
//  - writing replaces the value of an existing key in place and keeps every other line;
//    a missing file or section is created (the section is appended at the end);
//  - files use CR LF line ends; LF alone is read too.
// Sizes count UTF-16 units, as the Windows functions count characters.
#pragma once

#include <cstdint>
#include <string>

namespace ferrow::platform {

// GetPrivateProfileString: copies the value (or `default_value` when the file, section or
// key is missing) into `out`, cut to size - 1 units. Returns the number of units copied.
std::uint32_t ProfileString(const std::string& file, const std::string& section,
                               const std::string& key, const std::string& default_value,
                               std::uint32_t size, std::string& out);

// GetPrivateProfileSection: every line of the section, each followed by a NUL, then a
// final NUL. Returns the units copied without the final NUL; when the area of `size` units
// is too small the text is cut and size - 2 is returned. 0 for a missing file or section.
std::uint32_t ProfileSection(const std::string& file, const std::string& section,
                                std::uint32_t size, std::string& out);

// GetPrivateProfileSectionNames: the section names, each followed by a NUL, then a final
// NUL. Returns the units copied without the final NUL (size - 2 when cut).
std::uint32_t ProfileSectionNames(const std::string& file, std::uint32_t size,
                                     std::string& out);

// WritePrivateProfileString: sets key = value in the section; true on success.
bool WriteProfileText(const std::string& file, const std::string& section,
                        const std::string& key, const std::string& value);

}  // namespace ferrow::platform
