// The engine's one libtorrent session and the downloaders that live in it.
//
// Every function is safe to call from any thread and at any time: before start-up, after
// shutdown or with a handle that was never issued or has been released, it does nothing and
// reports failure (false, nothing, 0). A helper thread, running from start-up to shutdown,
// reads libtorrent's alerts (file and torrent errors fail their downloader) and reconnects
// the peer sources of downloaders that have no peer left.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/downloader_setup.h"

namespace lumora {

// What the client reads of one downloader.
struct DownloaderStatus {
  std::int32_t state = 0;  // 0-2 checking, 3 transferring, 5 finished, 6 seeding, 8 failed
  float progress = 0.0f;   // percent of the wanted bytes on disk; 100 only when complete
  std::int64_t wanted = 0;
  std::int64_t wanted_done = 0;
  std::int32_t download_rate = 0;  // payload bytes per second; 0 while no peer is connected
  std::int32_t upload_rate = 0;
  std::int32_t peers = 0;  // connected peers
  std::int32_t seeds = 0;  // connected seeds
  std::int32_t known_peers = 0;
  std::int32_t known_seeds = 0;
};

// Settings kept for start-up. Names the engine knows (others are kept and ignored):
//   "ListenInterface"  address to listen on instead of every interface (e.g. 127.0.0.1)
//   "LocalDiscovery"   "0" turns local service discovery off
void AddAppSetting(const std::string& name, const std::string& value);

// Starts the session listening on `port`; false when it runs already or cannot start.
bool Start(std::uint16_t port);

// Engine-wide options; false when the session is not running.
bool SetUserAgent(const std::string& agent);
// mode: 0 plain only, 1 encryption allowed, 2 encryption required.
// level: 0 either, 1 plain payload, 2 RC4 payload.
bool SetEncryption(std::int32_t mode, std::int32_t level);
bool SetCacheBlocks(std::int32_t blocks);
bool SetPerformance(std::int32_t send_buffer, std::int32_t receive_buffer, std::int32_t disk_queue,
                    std::int32_t check_read_ahead);
// Bytes per second for all peers; -1 (or any value below 1) lifts it.
bool SetDownloadLimit(std::int32_t bytes_per_second);
// KB/s for peers on the local network; flag 0 or both limits 0 lift it, a single 0 lifts
// that direction.
bool SetLocalLimit(std::int32_t flag, std::int32_t download_kbps, std::int32_t upload_kbps);

// Pauses every transfer and stops the helper thread.
void PreShutdown();
// Releases every downloader and ends the session.
void Shutdown();

// Adds a downloader; its handle, or 0 when the session is not running or libtorrent
// refuses the torrent.
std::int32_t AddDownloader(const SetupRequest& request);
bool RemoveTrackers(std::int32_t id);
// Remembers the source and connects it; false for a bad address or port.
bool AddPeerSource(std::int32_t id, const std::string& ipv4, std::int32_t port);
bool Resume(std::int32_t id);
// Removes the downloader from the session and keeps its files. Returns once libtorrent has
// let go of the torrent (at most a few seconds), so that the folder may be touched.
bool Release(std::int32_t id);

std::optional<DownloaderStatus> Status(std::int32_t id);
std::optional<std::string> LastError(std::int32_t id);
std::int32_t FileCount(std::int32_t id);
// 1.0 when the file is complete; nothing for a bad index.
std::optional<float> FileProgress(std::int32_t id, std::int32_t file);
// The path below the save path, "/" separators, first component the root folder.
std::optional<std::string> FilePath(std::int32_t id, std::int32_t file);

}  // namespace lumora
