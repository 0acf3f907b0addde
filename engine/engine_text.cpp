/*
 * Converts text between the system's ANSI code page, UTF-8 and UTF-16. On Windows the ANSI
 * conversions pass through UTF-16 with the Win32 API, and elsewhere they return the bytes
 * unchanged. The UTF-16 conversion decodes UTF-8 by hand, so malformed input turns into
 * replacement characters.
 */
#include "engine/engine_text.h"

#include <cstdint>

#include "platform/text.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace lumora {

#if defined(_WIN32)
namespace {
// Two passes per direction: the first call with no buffer returns the needed length, and the
// second fills a buffer of exactly that size.
std::string Convert(std::string_view text, unsigned from, unsigned to) {
  if (text.empty()) return {};
  const int wide_size =
      MultiByteToWideChar(from, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
  MultiByteToWideChar(from, 0, text.data(), static_cast<int>(text.size()), wide.data(), wide_size);
  const int size = WideCharToMultiByte(to, 0, wide.data(), wide_size, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(to, 0, wide.data(), wide_size, out.data(), size, nullptr, nullptr);
  return out;
}
}  // namespace

std::string AnsiToUtf8(std::string_view ansi) {
  return Convert(ansi, CP_ACP, CP_UTF8);
}
std::string Utf8ToAnsi(std::string_view utf8) {
  return Convert(utf8, CP_UTF8, CP_ACP);
}
#else
std::string AnsiToUtf8(std::string_view ansi) {
  return std::string(ansi);
}
std::string Utf8ToAnsi(std::string_view utf8) {
  return std::string(utf8);
}
#endif

std::optional<std::string> ExactAnsiToUtf8(std::string_view ansi) {
  return ferrow::platform::FromAnsiExact(ansi);
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    std::uint32_t code = 0xFFFD;
    std::size_t length = 1;
    if (lead < 0x80) {
      code = lead;
    } else if (lead >= 0xC2 && lead <= 0xF4) {
      // Leads 0xC0 and 0xC1 are skipped because they could only start an overlong two-byte form.
      length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      // Keeps the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for four.
      std::uint32_t value = lead & (0x7Fu >> length);
      bool valid = i + length <= utf8.size();
      for (std::size_t k = 1; valid && k < length; ++k) {
        const auto next = static_cast<unsigned char>(utf8[i + k]);
        valid = (next & 0xC0) == 0x80;
        value = (value << 6) | (next & 0x3Fu);
      }
      // Rejects overlong three- and four-byte forms and values past U+10FFFF, which a 0xF4 lead
      // can still reach.
      const bool shortest = (length == 2) || (length == 3 && value >= 0x800) ||
                            (length == 4 && value >= 0x10000 && value <= 0x10FFFF);
      if (valid && shortest && !(value >= 0xD800 && value <= 0xDFFF)) {
        code = value;
      } else {
        // A bad sequence gives one U+FFFD and resumes at the next byte.
        length = 1;
      }
    }
    // For example, U+1F600 minus 0x10000 is 0xF600, which becomes the surrogate pair 0xD83D and
    // 0xDE00.
    if (code >= 0x10000) {
      code -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(code));
    }
    i += length;
  }
  return out;
}

}  // namespace lumora
