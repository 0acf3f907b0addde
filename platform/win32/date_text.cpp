/*
 * Formats a local time as the user's short date, one space, then the time of day, both by the
 * user's default locale.
 */
#include "platform/date_text.h"

#include <windows.h>

#include "platform/win32/wide.h"

namespace ferrow::platform {

std::string ShortDateLongTime(const LocalTime& t) {
  // Zero-initialised, so the day of week and milliseconds are zero.
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(t.year);
  st.wMonth = static_cast<WORD>(t.month);
  st.wDay = static_cast<WORD>(t.day);
  st.wHour = static_cast<WORD>(t.hour);
  st.wMinute = static_cast<WORD>(t.minute);
  st.wSecond = static_cast<WORD>(t.second);
  // The buffers start empty, so a format call that writes nothing leaves its half empty.
  wchar_t date[128] = L"";
  wchar_t time[128] = L"";
  GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, date, 128);
  GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &st, nullptr, time, 128);
  return Narrow(date) + " " + Narrow(time);
}

}  // namespace ferrow::platform
