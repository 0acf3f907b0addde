#include "platform/text.h"

#include <windows.h>

#include "platform/win32/wide.h"

namespace ferrow::platform {
namespace {

std::string ConvertTo(std::string_view utf8, unsigned code_page) {
  const std::wstring wide = Wide(utf8);
  if (wide.empty()) return {};
  const int n = WideCharToMultiByte(code_page, 0, wide.data(), static_cast<int>(wide.size()),
                                    nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) {
    WideCharToMultiByte(code_page, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                        nullptr, nullptr);
  }
  return out;
}

std::string MapCase(std::string_view utf8, DWORD flag) {
  std::wstring wide = Wide(utf8);
  if (wide.empty()) return {};
  std::wstring out(wide.size() * 2 + 2, L'\0');
  const int n =
      LCMapStringEx(LOCALE_NAME_INVARIANT, flag, wide.data(), static_cast<int>(wide.size()),
                    out.data(), static_cast<int>(out.size()), nullptr, nullptr, 0);
  out.resize(static_cast<std::size_t>(n > 0 ? n : 0));
  return Narrow(out);
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view utf8) {
  const std::wstring wide = Wide(utf8);
  return std::u16string(wide.begin(), wide.end());
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  return Narrow(std::wstring(utf16.begin(), utf16.end()));
}

std::string ToAnsi(std::string_view utf8) {
  return ConvertTo(utf8, CP_ACP);
}

std::string FromAnsi(std::string_view ansi) {
  if (ansi.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) {
    MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), wide.data(), n);
  }
  return Narrow(wide);
}

std::string ToCodePage(std::string_view utf8, unsigned code_page) {
  return ConvertTo(utf8, code_page);
}

std::string UpperCase(std::string_view utf8) {
  return MapCase(utf8, LCMAP_UPPERCASE);
}
std::string LowerCase(std::string_view utf8) {
  return MapCase(utf8, LCMAP_LOWERCASE);
}

char DecimalSeparator() {
  wchar_t buffer[8] = {};
  if (GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SDECIMAL, buffer, 8) > 0 &&
      buffer[0] < 0x80 && buffer[0] != 0) {
    return static_cast<char>(buffer[0]);
  }
  return '.';
}

}  // namespace ferrow::platform
