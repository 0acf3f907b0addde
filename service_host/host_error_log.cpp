/*
 * Writes the given text to the service host's error log, keyed by the current local date and time,
 * and swallows every failure.
 */
#include "service_host/host_error_log.h"

#include "common/app_helpers.h"
#include "common/clock.h"
#include "common/ini_mod.h"
#include "platform/date_text.h"

namespace ferrow {

void WriteHostErrorLog(const std::string& text) {
  try {
    WriteIni(AppPath() + "\\Error.log", "LIST",
             platform::ShortDateLongTime(CurrentClock().LocalNow()), text);
  } catch (...) {
  }
}

}  // namespace ferrow
