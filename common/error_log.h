// The error log, the trace point and the local time stamp.
//
// The error log is "Error.Log" in the application directory, an INI file with the section
// "Error": one record per key, the key the time stamp NowText, the value
// "ID:<number> Description:<text> Path:<tag>". A record written in the same second as another
// replaces it. CR, LF and NUL in a record are written as spaces, so a record stays one line.
// When the file reaches 102401 bytes it is started anew; the record that pushed
// it over the cap is kept as the first record of the new file.
#pragma once

#include <cstdint>
#include <string>

namespace ferrow {

inline constexpr std::uint64_t kErrorLogCap = 102401;

// Writes one record. Never fails to its caller: a log that cannot be written is skipped.
void WriteErrorLog(const std::string& tag, std::int32_t number, const std::string& description);

// The debug trace point: takes a tag and a message and discards both.
inline void TraceLog(const std::string& /*tag*/, const std::string& /*text*/) {}

// The present local date and time as "yyyy-mm-dd hh:mm:ss".
std::string NowText();

}  // namespace ferrow
