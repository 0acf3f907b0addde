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

// Writes all `bytes` to the sibling file "<path>.new", flushes it to the disk and renames it
// over `path`: whoever reads `path`, also after a crash or a power cut, finds the old file
// or the new one whole. With `administrators_only` the sibling is closed to all but the
// administrators (RestrictToAdministrators) before it takes the place. False when any step
// failed; the old file then stays as it was.
bool ReplaceWholeFile(std::string_view path, std::span<const std::uint8_t> bytes,
                      bool administrators_only = false);

}  // namespace ferrow::platform
