// The service host's error log: application directory + "\Error.log", section "LIST", one
// entry per failure named by the local date and time (the system's short date and long
// time), so a second failure in the same second replaces the first.
#pragma once

#include <string>

namespace ferrow {

// Writes `text` as a new entry. Never fails to its caller.
void WriteHostErrorLog(const std::string& text);

}  // namespace ferrow
