/*
 * Reads and writes INI-style profile files through the wide-character private-profile calls. Each
 * std::string argument is turned into wide text by Wide, and each result goes back through Narrow.
 * Each read fills a zeroed buffer with spare room and returns the unit count Windows reports along
 * with the converted text.
 */
#include "platform/profile.h"

#include <windows.h>

#include <vector>

#include "platform/win32/wide.h"

namespace ferrow::platform {
namespace {

// Converts exactly count units, so the zero padding after the text never reaches the result.
std::string FromUnits(const std::vector<wchar_t>& buffer, DWORD count) {
  return Narrow(std::wstring_view(buffer.data(), count));
}

}  // namespace

std::uint32_t ProfileString(const std::string& file, const std::string& section,
                            const std::string& key, const std::string& default_value,
                            std::uint32_t size, std::string& out) {
  // One unit more than Windows is told about, so the buffer stays terminated even when the value
  // is cut to fit.
  std::vector<wchar_t> buffer(size + 1, L'\0');
  const DWORD n = GetPrivateProfileStringW(Wide(section).c_str(), Wide(key).c_str(),
                                           Wide(default_value).c_str(), buffer.data(), size,
                                           Wide(file).c_str());
  out = FromUnits(buffer, n);
  return n;
}

std::uint32_t ProfileSection(const std::string& file, const std::string& section,
                             std::uint32_t size, std::string& out) {
  // Two spare units beyond size keep the list's closing double terminator inside the buffer.
  std::vector<wchar_t> buffer(size + 2, L'\0');
  const DWORD n =
      GetPrivateProfileSectionW(Wide(section).c_str(), buffer.data(), size, Wide(file).c_str());
  // The count includes the terminator of the last item but not the final one.
  out = n == 0 ? std::string() : FromUnits(buffer, n) + '\0';
  return n;
}

std::uint32_t ProfileSectionNames(const std::string& file, std::uint32_t size, std::string& out) {
  std::vector<wchar_t> buffer(size + 2, L'\0');
  const DWORD n = GetPrivateProfileSectionNamesW(buffer.data(), size, Wide(file).c_str());
  // The count includes the terminator of the last item but not the final one.
  out = n == 0 ? std::string() : FromUnits(buffer, n) + '\0';
  return n;
}

bool WriteProfileText(const std::string& file, const std::string& section, const std::string& key,
                      const std::string& value) {
  // True only when Windows reports a non-zero result for the write.
  return WritePrivateProfileStringW(Wide(section).c_str(), Wide(key).c_str(), Wide(value).c_str(),
                                    Wide(file).c_str()) != 0;
}

}  // namespace ferrow::platform
