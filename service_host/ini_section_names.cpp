#include "service_host/ini_section_names.h"

#include "common/text_helpers.h"
#include "platform/profile.h"
#include "platform/text.h"

namespace ferrow {

bool ReadIniSectionNames(const std::string& file, std::vector<std::string>& names) {
  try {
    std::string buffer;
    const std::uint32_t copied = platform::ProfileSectionNames(file, 65536, buffer);
    if (copied == 0) return false;
    // "name\0name\0...": the count is in UTF-16 units; the piece after the last
    // terminator is empty and dropped.
    const std::string text = platform::Utf16ToUtf8(platform::Utf8ToUtf16(buffer).substr(0, copied));
    auto pieces = SplitText(text, std::string_view("\0", 1));
    if (!pieces.empty() && pieces.back().empty()) pieces.pop_back();
    names = std::move(pieces);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace ferrow
