// How the bytes of a text file become the program's text (UTF-8): the one place that reads a
// byte-order mark. The sync list is read through it, and so are the keep lists (keep_list.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ferrow {

enum class TextEncoding {
  kAnsi,  // the system's ANSI code page (UTF-8 on Linux)
  kUtf8,
  kUtf16Le,
  kUtf16Be,
  // Only as the caller's choice for unmarked bytes: well-formed UTF-8 is read as UTF-8 and
  // anything else in the ANSI code page (what text editors write without a mark). The
  // decoded text then tells kUtf8 or kAnsi.
  kUtf8OrAnsi,
};

struct DecodedText {
  std::optional<std::string> text;              // UTF-8, without the mark
  TextEncoding encoding = TextEncoding::kAnsi;  // what the bytes were read as
  std::string reason;                           // why they were refused
  explicit operator bool() const { return text.has_value(); }
};

// Decodes a whole file. A byte-order mark decides the encoding (EF BB BF UTF-8, FF FE
// UTF-16LE, FE FF UTF-16BE); without one the bytes are read as `unmarked`. The whole text
// is refused, never patched, when it is not well-formed in its encoding: invalid or overlong
// UTF-8, UTF-16 of an odd byte count or with a surrogate that is not one of a pair, bytes
// that are no character of the ANSI code page, or a NUL character anywhere.
DecodedText DecodeTextFile(std::string_view bytes, TextEncoding unmarked);

// The bytes of a text as UTF-16LE after its byte-order mark: the form the profile functions
// of both platforms read character for character. `utf8` must be well-formed.
std::string Utf16LeFileBytes(std::string_view utf8);

}  // namespace ferrow
