// Writing a whole file in one go.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace ferrow::platform {

// Creates the file at `path` (the program's form), or truncates it when it exists, for
// writing, shared for reading and writing, with normal attributes; writes all `bytes` and
// closes it. No bytes leave an empty file. False when the file cannot be created or not
// every byte could be written.
bool WriteWholeFile(std::string_view path, std::span<const std::uint8_t> bytes);

// Renames the file `from` to `to` in one step, replacing a file at `to` (both the program's
// form, on the same volume): a reader sees the old file or the new one, never a part. False
// when the rename fails.
bool ReplaceFileWith(std::string_view to, std::string_view from);

}  // namespace ferrow::platform
