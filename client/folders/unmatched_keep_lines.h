// Keep-list lines that name nothing: gathered over the clean-ups of one sync, reported once.
// The keep lists serve every game folder, so a line is reported only when it named nothing
// in any folder cleaned since the last report; a sync ends when its last task is done.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ferrow::client {

// Notes, after the walk of one game folder, which lines of the keep list `list_name` named
// something there (`named[k]` for `lines[k]`; a line without a flag named nothing).
void NoteKeepLines(std::string_view list_name, const std::vector<std::string>& lines,
                   const std::vector<bool>& named);

// Writes one error-log record, tagged "KeepList", naming every line noted since the last
// report that named nothing in any game folder, and forgets all noted lines. Writes nothing
// when there is no such line. One record, not one per line: records of one second replace
// each other in the error log.
void ReportUnmatchedKeepLines();

}  // namespace ferrow::client
