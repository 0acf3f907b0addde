#include "platform/text.h"

#include <windows.h>

#include "platform/win32/wide.h"

namespace ferrow::platform {
namespace {

// The code page itself for CP_ACP (0): the checks below depend on which code page it is.
UINT Resolved(unsigned code_page) {
  return code_page == CP_ACP ? GetACP() : static_cast<UINT>(code_page);
}

// Code pages that refuse WC_NO_BEST_FIT_CHARS and the used-default argument (the call fails
// with them); for these the round trip alone decides.
bool TakesBestFitArguments(UINT code_page) {
  return !(code_page == CP_UTF7 || code_page == CP_UTF8 || code_page == 54936 || code_page == 42 ||
           (code_page >= 50220 && code_page <= 50229) ||
           (code_page >= 57002 && code_page <= 57011));
}

// Wide text to the code page without best fit. `lossy` is set when a character had no
// form there (it became the default character).
std::string FromWide(const std::wstring& wide, UINT code_page, bool* lossy) {
  if (wide.empty()) return {};
  const bool checked = TakesBestFitArguments(code_page);
  const DWORD flags = checked ? WC_NO_BEST_FIT_CHARS : 0;
  BOOL used_default = FALSE;
  BOOL* used = checked ? &used_default : nullptr;
  const int length = static_cast<int>(wide.size());
  const int n =
      WideCharToMultiByte(code_page, flags, wide.data(), length, nullptr, 0, nullptr, used);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) {
    WideCharToMultiByte(code_page, flags, wide.data(), length, out.data(), n, nullptr, used);
  }
  if (lossy != nullptr) *lossy = n <= 0 || used_default;
  return out;
}

std::wstring ToWide(std::string_view bytes, UINT code_page) {
  if (bytes.empty()) return {};
  const int length = static_cast<int>(bytes.size());
  const int n = MultiByteToWideChar(code_page, 0, bytes.data(), length, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(code_page, 0, bytes.data(), length, out.data(), n);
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

bool IsUtf8(std::string_view text) {
  if (text.empty()) return true;
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                             static_cast<int>(text.size()), nullptr, 0) > 0;
}

std::string ToAnsi(std::string_view utf8) {
  return FromWide(Wide(utf8), GetACP(), nullptr);
}

std::string FromAnsi(std::string_view ansi) {
  return Narrow(ToWide(ansi, GetACP()));
}

std::string ToCodePage(std::string_view utf8, unsigned code_page) {
  return FromWide(Wide(utf8), Resolved(code_page), nullptr);
}

std::optional<std::string> ToCodePageExact(std::string_view utf8, unsigned code_page) {
  if (!IsUtf8(utf8)) return std::nullopt;
  const UINT page = Resolved(code_page);
  const std::wstring wide = Wide(utf8);
  bool lossy = false;
  std::string out = FromWide(wide, page, &lossy);
  // The round trip catches what the used-default flag cannot tell (and the code pages
  // that refuse it): a character written as another one.
  if ((lossy && !wide.empty()) || ToWide(out, page) != wide) return std::nullopt;
  return out;
}

std::optional<std::string> FromCodePageExact(std::string_view bytes, unsigned code_page) {
  const UINT page = Resolved(code_page);
  std::string text = Narrow(ToWide(bytes, page));
  // Bytes that are no character of the code page decode to something that does not encode
  // back to them.
  const std::optional<std::string> again = ToCodePageExact(text, page);
  if (!again || *again != bytes) return std::nullopt;
  return text;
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
