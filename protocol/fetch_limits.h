// What one fetch from the café server may cost: the largest body taken, and the time after
// which the whole call (all its attempts) gives up, so that a hostile or broken server
// holds neither memory nor the task start for ever. The limits are far above what a real
// server sends: a sync list of thousands of games is some hundred kilobytes, the torrent
// and the package index of the largest games some tens of megabytes, fetched in seconds on
// the café's network.
#pragma once

#include <cstdint>

namespace ferrow::protocol {

struct FetchLimits {
  std::int64_t max_body_bytes = 0;
  std::uint32_t deadline_ms = 0;
};

inline constexpr FetchLimits kSyncListFetch{std::int64_t{16} << 20, 120'000};
inline constexpr FetchLimits kTorrentFetch{std::int64_t{64} << 20, 600'000};
// The index file's limit is also what the index reader loads at most (m_language.h).
inline constexpr FetchLimits kIndexFetch{std::int64_t{128} << 20, 600'000};
// A fetch that names no limits (GetHttpInfo, and DownFile without them): the largest.
inline constexpr FetchLimits kAnyFetch = kIndexFetch;

}  // namespace ferrow::protocol
