// Text conversions at the platform boundary.
//
// Inside the programs every text is a UTF-8 std::string. The Windows side converts to
// UTF-16 at each wide-character API; the code pages below are those the system names:
// UTF-8, the "ANSI" code page of the machine, and code page 936 for URLs. On Linux the
// ANSI code page is UTF-8 (see README), and 936 is GBK through iconv.
#pragma once

#include <string>
#include <string_view>

namespace ferrow::platform {

// UTF-8 <-> UTF-16. Invalid UTF-8 sequences become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// The program's text to the bytes of the system's ANSI code page, and back.
std::string ToAnsi(std::string_view utf8);
std::string FromAnsi(std::string_view ansi);

// The program's text to the bytes of another code page (936 for URLs), and back.
// Characters the code page cannot hold become '?'.
std::string ToCodePage(std::string_view utf8, unsigned code_page);

// Upper case by the system's case mapping (full Unicode simple case mapping).
std::string UpperCase(std::string_view utf8);
std::string LowerCase(std::string_view utf8);

// The decimal separator of the system's number format ("." on Linux).
char DecimalSeparator();

}  // namespace ferrow::platform
