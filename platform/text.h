// Text conversions at the platform boundary.
//
// Inside the programs every text is a UTF-8 std::string. The Windows side converts to
// UTF-16 at each wide-character API; the code pages below are those the system names:
// UTF-8, the "ANSI" code page of the machine, and code page 936 for URLs. On Linux the
// ANSI code page is UTF-8 (see README), and 936 is GBK through iconv.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ferrow::platform {

// UTF-8 <-> UTF-16. Invalid UTF-8 sequences become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// True when the text is well-formed UTF-8 (no overlong forms, no surrogates).
bool IsUtf8(std::string_view text);

// The program's text to the bytes of the system's ANSI code page, and back. Characters the
// code page cannot hold become '?' (never a look-alike: no best fit, so a full-width "＼"
// does not become "\"). For texts that name something, use the exact form.
std::string ToAnsi(std::string_view utf8);
std::string FromAnsi(std::string_view ansi);

// The program's text to the bytes of another code page (936 for URLs). Characters the
// code page cannot hold become '?', as for ToAnsi.
std::string ToCodePage(std::string_view utf8, unsigned code_page);

// Exact conversions: the bytes, or nothing when the text is not well-formed or the code page
// cannot hold it character for character, i.e. when the bytes would not convert back to the
// same text. `code_page` 0 is the system's ANSI code page (on Linux UTF-8), 65001 UTF-8.
std::optional<std::string> ToCodePageExact(std::string_view utf8, unsigned code_page);
std::optional<std::string> FromCodePageExact(std::string_view bytes, unsigned code_page);
inline std::optional<std::string> ToAnsiExact(std::string_view utf8) {
  return ToCodePageExact(utf8, 0);
}
inline std::optional<std::string> FromAnsiExact(std::string_view ansi) {
  return FromCodePageExact(ansi, 0);
}

// Upper case by the system's case mapping (full Unicode simple case mapping).
std::string UpperCase(std::string_view utf8);
std::string LowerCase(std::string_view utf8);

// The decimal separator of the system's number format ("." on Linux).
char DecimalSeparator();

}  // namespace ferrow::platform
