// The fleet's shipped intervals and limits (seconds unless said otherwise).
#pragma once

#include <cstddef>
#include <cstdint>

namespace ferrow::server {

inline constexpr int kStartPhaseLimit = 32;         // PCs between "downlist" and their first fetch
inline constexpr int kSyncStateWait = 5;            // "downlist" again when no "syncstate" came
inline constexpr int kDownlistSends = 4;            // the first and three re-sends ...
inline constexpr int kNextPass = 60;                // ... then the PC waits this long
inline constexpr int kStartPhaseEnd = 30;           // a start phase that never ends ends here
inline constexpr int kServedToStart = 10;           // after the list was served, a task starts
inline constexpr int kOnlineWindow = 180;           // online: answered within this
inline constexpr int kSweepInterval = 60;           // "gettasknu" to every address
inline constexpr int kPollInterval = 10;            // progress polls of silent PCs with work
inline constexpr int kClientStateInterval = 600;    // "getclientstate" per PC
inline constexpr int kSeedCheckInterval = 30;       // seeding compared with what is wanted
inline constexpr int kLastSeenWrite = 60;           // last_seen written at most this often
inline constexpr std::size_t kSweepBacklog = 2000;  // no sweep while the last is going out
inline constexpr std::int64_t kRetryDelays[] = {2 * 60, 10 * 60, 30 * 60};

}  // namespace ferrow::server
