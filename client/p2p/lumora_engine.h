// The P2P engine library LumoraP2P, loaded by name from the application directory on the
// first engine call, with every LP2P_ function resolved.
//
// The client reaches the engine only through Engine(): the P2P module for the engine's
// set-up and the downloaders, the fast check for torrent files (OpenTorrentInfo).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/lumora_p2p.h"

namespace ferrow::client {

// The engine's functions. Each member points to the LP2P_ function of the same name.
struct LumoraEngine {
  decltype(&LP2P_AddAppSettings) AddAppSettings = nullptr;
  decltype(&LP2P_Startup) Startup = nullptr;
  decltype(&LP2P_SetUserAgent) SetUserAgent = nullptr;
  decltype(&LP2P_SetEncryptSetting) SetEncryptSetting = nullptr;
  decltype(&LP2P_SetMaxCacheSize) SetMaxCacheSize = nullptr;
  decltype(&LP2P_SetPerformanceFactor) SetPerformanceFactor = nullptr;
  decltype(&LP2P_SetDownloadSpeedLimit) SetDownloadSpeedLimit = nullptr;
  decltype(&LP2P_SetLocalNetworkLimit) SetLocalNetworkLimit = nullptr;
  decltype(&LP2P_AddAppToWindowsXPFirewall) AddAppToWindowsXPFirewall = nullptr;
  decltype(&LP2P_GetCurrentXPLimit) GetCurrentXPLimit = nullptr;
  decltype(&LP2P_ChangeXPConnectionLimit) ChangeXPConnectionLimit = nullptr;
  decltype(&LP2P_PreShutdown) PreShutdown = nullptr;
  decltype(&LP2P_Shutdown) Shutdown = nullptr;

  decltype(&LP2P_OpenTorrent) OpenTorrent = nullptr;
  decltype(&LP2P_Torrent_GetFileCount) Torrent_GetFileCount = nullptr;
  decltype(&LP2P_Torrent_GetPieceCount) Torrent_GetPieceCount = nullptr;
  decltype(&LP2P_Torrent_GetPieceSize) Torrent_GetPieceSize = nullptr;
  decltype(&LP2P_ReleaseTorrent) ReleaseTorrent = nullptr;

  decltype(&LP2P_Downloader_Initialize) Downloader_Initialize = nullptr;
  decltype(&LP2P_Downloader_RemoveAllTracker) Downloader_RemoveAllTracker = nullptr;
  decltype(&LP2P_Downloader_AddPeerSource) Downloader_AddPeerSource = nullptr;
  decltype(&LP2P_Downloader_Resume) Downloader_Resume = nullptr;
  decltype(&LP2P_Downloader_Release) Downloader_Release = nullptr;
  decltype(&LP2P_GetDownloaderInfo) GetDownloaderInfo = nullptr;
  decltype(&LP2P_Downloader_GetState) Downloader_GetState = nullptr;
  decltype(&LP2P_Downloader_GetProgress) Downloader_GetProgress = nullptr;
  decltype(&LP2P_Downloader_GetTotalWanted) Downloader_GetTotalWanted = nullptr;
  decltype(&LP2P_Downloader_GetTotalWantedDone) Downloader_GetTotalWantedDone = nullptr;
  decltype(&LP2P_Downloader_GetDownloadSpeed) Downloader_GetDownloadSpeed = nullptr;
  decltype(&LP2P_Downloader_GetPeerNums) Downloader_GetPeerNums = nullptr;
  decltype(&LP2P_Downloader_GetLastError) Downloader_GetLastError = nullptr;
  decltype(&LP2P_Downloader_GetFileCount) Downloader_GetFileCount = nullptr;
  decltype(&LP2P_Downloader_GetFileProgress) Downloader_GetFileProgress = nullptr;
  decltype(&LP2P_Downloader_GetFilePathName) Downloader_GetFilePathName = nullptr;
};

// The engine of this run. The first call loads AppPath() + "\" +
// platform::LibraryFileName("LumoraP2P") and resolves every function; the library stays
// loaded until the program ends. A library that cannot be loaded is the failure 53 ("File
// not found: ..."), a missing function the failure 453 ("Can't find DLL entry point ..."),
// each written to the error log with the tag "LumoraP2P" and raised to the caller; the next
// call tries again.
LumoraEngine& Engine();

// Puts a scripted engine in place of the library (tests only); nullptr goes back to the
// library. The engine must outlive its use.
void SetEngineForTesting(LumoraEngine* engine);

// The figures of a torrent file that the fast check reads.
struct TorrentInfo {
  std::int32_t file_count = 0;
  std::int32_t piece_count = 0;
  std::int32_t piece_size = 0;  // bytes
};

// Opens the torrent with LP2P_OpenTorrent(path, 0), reads its figures and releases it at
// once. `path` is the program's form; the engine gets it in the system's form with "/"
// separators (EnginePath). A torrent the engine cannot open, or whose path it cannot be
// given, is the failure 53 ("File not found: " + path); engine failures as for Engine().
TorrentInfo OpenTorrentInfo(const std::string& path);

// A path of the program as the engine takes it: the system's form with "/" separators, in
// the ANSI code page. A trailing "\" stays a trailing "/"; an empty path stays empty.
// Nothing when the ANSI code page cannot hold the path exactly (the engine would be given
// another path).
std::optional<std::string> EnginePath(const std::string& path);

}  // namespace ferrow::client
