// What PCs send to the main service, parsed from a datagram's text. A text that does not
// parse whole is of kind kUnknown and changes no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferrow::server {

// One line of "taskstate" or "getnowtaskstate": "id|%|totalMB|leftMB|KB/s" ("id|100|||" once
// complete: total, left and speed then empty).
struct TaskProgress {
  int game = 0;
  int percent = 0;
  std::optional<double> total_mb;
  std::optional<double> left_mb;
  std::optional<double> speed_kbs;
};

// One line of "gettaskstate": "id*State".
struct TaskState {
  int game = 0;
  int state = 0;  // 0 waiting, 1 full download, 2 pieces, 3 done
};

struct Report {
  enum class Kind {
    kUnknown,
    kSyncState,     // "syncstate": the PC took "downlist"
    kTaskCount,     // "gettasknu|n"
    kTaskStates,    // "gettaskstate|..."
    kNowTaskState,  // "getnowtaskstate|n\r\n" + progress lines
    kTaskProgress,  // "taskstate|n\r\n" + progress lines, unasked
    kScanFile,      // "taskscanfile|id"
    kGetTorrent,    // "gettorrent|id": the PC fetches that game's torrent and index next
    kTaskOver,      // "taskover|DRIVESET|id"
    kTaskRemove,    // "taskremove|DRIVESET|id"
    kClientState,   // "getclientstate|a|b|drive|usedGB|freeGB" (',' or '.' decimals)
  };
  Kind kind = Kind::kUnknown;
  int count = 0;                       // kTaskCount, kNowTaskState, kTaskProgress
  int game = 0;                        // kScanFile, kGetTorrent, kTaskOver, kTaskRemove
  std::string drive_set;               // kTaskOver, kTaskRemove
  std::vector<TaskProgress> progress;  // kNowTaskState, kTaskProgress
  std::vector<TaskState> states;       // kTaskStates
  std::string correlation;             // kClientState: fields 2 and 3 as sent, "a|b"
  std::string drive;                   // kClientState
  double used_gb = 0, free_gb = 0;     // kClientState
};

Report ParseReport(std::string_view text);

}  // namespace ferrow::server
