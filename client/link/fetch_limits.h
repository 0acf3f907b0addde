// What one fetch from the café server may cost: the largest body taken, and the time after
// which the whole call (all its attempts) gives up, so that a hostile or broken server
// holds neither memory nor the task start for ever. The limits are far above what a real
// server sends: a sync list of thousands of games is some hundred kilobytes, the torrent
// and the package index of the largest games some tens of megabytes, fetched in seconds on
// the café's network.
#pragma once

#include <cstdint>

namespace ferrow::client {

struct FetchLimits {
  std::int64_t max_body_bytes = 0;
  std::uint32_t deadline_ms = 0;
};

inline constexpr std::int64_t kMiB = 1024 * 1024;

inline constexpr FetchLimits kSyncListFetch{16 * kMiB, 120'000};
inline constexpr FetchLimits kTorrentFetch{64 * kMiB, 600'000};
// The index file is also what the index reader loads at most (PackageIndexFileLimit).
inline constexpr FetchLimits kIndexFetch{128 * kMiB, 600'000};
// A fetch that names no limits (GetHttpInfo, and DownFile without them): the largest.
inline constexpr FetchLimits kAnyFetch = kIndexFetch;

}  // namespace ferrow::client
