/*
 * Formats a local time at fixed zero-padded widths: four-digit year, two digits for every other
 * field.
 */
#include "platform/date_text.h"

#include <cstdio>

namespace ferrow::platform {

std::string ShortDateLongTime(const LocalTime& t) {
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return text;
}

}  // namespace ferrow::platform
