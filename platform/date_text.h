// Local dates and times as the system writes them for people.
#pragma once

#include <string>

#include "platform/clock.h"

namespace ferrow::platform {

// The short date and the long time of the system's regional settings, joined by one blank
// (Windows, e.g. "12/13/2026 9:50:28 AM"). Linux: "yyyy-mm-dd hh:mm:ss".
std::string ShortDateLongTime(const LocalTime& time);

}  // namespace ferrow::platform
