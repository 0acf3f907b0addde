// What a reparse point on an entry makes of it. Only name-surrogate tags (symbolic links,
// junctions, volume mount points) name another place; every other tag (compressed by WOF,
// deduplicated, a cloud placeholder, an app execution alias) marks an ordinary file or folder
// whose data a file-system filter supplies. Pure: the Windows side passes the raw values.
#pragma once

#include <cstdint>
#include <string_view>

namespace ferrow::platform {

enum class ReparseKind {
  kNone,        // no reparse point
  kLink,        // a symbolic link or junction: never followed, removed itself
  kMountPoint,  // a folder where another volume is mounted: never followed, never a game folder
  kData,        // a file or folder like any other for facts, times, reading and deletion
};

inline constexpr std::uint32_t kAttributeReparsePoint = 0x400;  // FILE_ATTRIBUTE_REPARSE_POINT
inline constexpr std::uint32_t kTagMountPoint = 0xA0000003;     // IO_REPARSE_TAG_MOUNT_POINT

// `attributes` and `tag` as the system reports them for the entry itself; `target` the
// substitute name of a mount-point tag's data (only read for that tag; empty when unknown).
ReparseKind ClassifyReparse(std::uint32_t attributes, std::uint32_t tag,
                            std::u16string_view target);

}  // namespace ferrow::platform
