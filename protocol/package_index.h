// The package index of a game: a packed sectioned text (read with mLanguage, m_language.h)
// with the sections FILELIST (one "path|size|file time text|change tag" value per file, in
// the torrent's file order), BIGFILELIST (block hashes of the files over 10 MiB, keyed by
// path, "," between hashes, the last element not a block) and EMPTYDIR (key EMPDIR: the
// empty folders, "|" between paths). Paths are relative to the game folder, "\" between
// names; two paths name the same file when their UpperPath is the same.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ferrow::protocol {

inline constexpr char kFileListSection[] = "FILELIST";
inline constexpr char kBigFileListSection[] = "BIGFILELIST";
inline constexpr char kEmptyDirSection[] = "EMPTYDIR";
inline constexpr char kEmptyDirKey[] = "EMPDIR";
// The game folder's own copy of the index.
inline constexpr char kLocalIndexName[] = "\\LumoraPkg.idx";

// Files larger than this have block hashes (exactly this size is not big).
inline constexpr std::uint64_t kBigFileSize = 10485760;

// The file time text of the index: a file time's low and high 32 bits, each as a signed
// decimal, "*" between ("-1*30000000" for a low half with its top bit set).
std::string FileTimeText(std::uint64_t file_time);

// Upper case of a path by the system's case mapping, with a quick way for ASCII text.
std::string UpperPath(std::string_view path);
// Appends UpperPath(path) to `to`, in place where the path is plain ASCII.
void AppendUpperPath(std::string& to, std::string_view path);

}  // namespace ferrow::protocol
