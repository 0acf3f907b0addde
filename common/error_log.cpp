#include "common/error_log.h"

#include <cstdio>

#include "common/app_helpers.h"
#include "common/clock.h"
#include "common/ini_mod.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace ferrow {

namespace {

// Texts from the network end up in records: CR, LF and NUL would break a record's line, and
// malformed UTF-8 would not read back (the record is then refused), so it is replaced.
std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  }
  return platform::Utf16ToUtf8(platform::Utf8ToUtf16(text));
}

}  // namespace

void WriteErrorLog(const std::string& tag, std::int32_t number, const std::string& description) {
  try {
    const std::string file = AppPath() + "\\Error.Log";
    const std::string key = NowText();
    const std::string record =
        OneLine("ID:" + std::to_string(number) + " Description:" + description + " Path:" + tag);
    WriteIni(file, "Error", key, record);
    const auto size = platform::FileSize(file);
    if (size && *size >= kErrorLogCap) {
      // Start a new file, and keep the newest failure as its first record.
      platform::RemoveFile(file);
      WriteIni(file, "Error", key, record);
    }
  } catch (...) {
  }
}

std::string NowText() {
  const platform::LocalTime t = CurrentClock().LocalNow();
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return text;
}

}  // namespace ferrow
