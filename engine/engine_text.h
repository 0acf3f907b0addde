// Texts at the engine's boundary: the client passes ANSI strings, libtorrent takes UTF-8,
// file path names go back as UTF-16.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumora {

// The system's ANSI code page to UTF-8 (on Linux the ANSI code page is UTF-8: unchanged).
std::string AnsiToUtf8(std::string_view ansi);
std::string Utf8ToAnsi(std::string_view utf8);

// The same, for a text that names something on disk: nothing unless the bytes are text of
// the ANSI code page that converts back to the very same bytes (the client's own rule,
// platform/text.h), so that no look-alike character reaches libtorrent.
std::optional<std::string> ExactAnsiToUtf8(std::string_view ansi);

// UTF-8 to UTF-16; an invalid sequence becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);

}  // namespace lumora
