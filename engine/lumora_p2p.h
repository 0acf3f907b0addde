/* LumoraP2P: the P2P download engine of Ferrow, a C-ABI library loaded by name.
 *
 * Texts are NUL-terminated strings in the system's ANSI code page (UTF-8 on Linux), except
 * the file path names of LP2P_Downloader_GetFilePathName, which are UTF-16. Handles are
 * 32-bit; 0 is never a valid handle. Every function may be called with a handle that was
 * never issued or has been released: it then does nothing and returns 0 (0.0f, an empty
 * text), never crashes.
 *
 * Downloader states (LP2P_Downloader_GetState and the first field of the info record):
 *   0, 1, 2  checking the local files
 *   3        transferring
 *   5, 6     every wanted piece is on disk and verified (5 finished, 6 seeding)
 *   8        failed; LP2P_Downloader_GetLastError tells why
 */
#ifndef LUMORA_P2P_H
#define LUMORA_P2P_H

#include <stdint.h>

#if defined(_WIN32)
#if defined(LP2P_BUILDING)
#define LP2P_API __declspec(dllexport)
#else
#define LP2P_API __declspec(dllimport)
#endif
#else
#define LP2P_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The 20-byte start record of LP2P_Startup. */
#pragma pack(push, 1)
typedef struct LP2P_StartRecord {
  int32_t reserved[3]; /* 0 */
  int32_t enabled;     /* 1 */
  int16_t port;        /* the P2P listen port */
  int16_t port2;       /* the same port again */
} LP2P_StartRecord;
#pragma pack(pop)

#define LP2P_INFO_RECORD_SIZE 384

/* The downloader info record of LP2P_GetDownloaderInfo: these fields, then zeros up to
 * LP2P_INFO_RECORD_SIZE bytes. */
typedef struct LP2P_DownloaderInfo {
  int32_t state;             /* as LP2P_Downloader_GetState */
  float progress;            /* as LP2P_Downloader_GetProgress */
  int32_t download_speed;    /* payload bytes per second */
  int32_t upload_speed;      /* payload bytes per second */
  int32_t peers;             /* connected peers */
  int32_t seeds;             /* connected seeds */
  int32_t known_peers;       /* peers known, connected or not */
  int32_t known_seeds;       /* seeds known, connected or not */
  int64_t total_wanted;      /* as LP2P_Downloader_GetTotalWanted */
  int64_t total_wanted_done; /* as LP2P_Downloader_GetTotalWantedDone */
  uint8_t reserved[LP2P_INFO_RECORD_SIZE - 48];
} LP2P_DownloaderInfo;
#define LP2P_INSTANCE_TEXT_LENGTH 38

/* Engine-wide. Each returns 1 on success, 0 on failure unless noted. */

/* Stores an application setting for start-up ("LumoraP2P", "CreateGUID"). Settings the
 * engine reads: "ListenInterface" (an address to listen on instead of every interface) and
 * "LocalDiscovery" ("0" turns local service discovery off); others are kept and ignored. */
LP2P_API int32_t LP2P_AddAppSettings(const char* name, const char* value);
/* Starts the engine's session: listens on record->port on every interface. `protocol` names
 * the peer protocol, `instance` is a 38-character GUID in braces. */
LP2P_API int32_t LP2P_Startup(const LP2P_StartRecord* record, const char* protocol,
                              int32_t reserved, const char* instance);
LP2P_API int32_t LP2P_SetUserAgent(const char* user_agent);
/* (1, 0): encryption allowed, plain connections allowed too. */
LP2P_API int32_t LP2P_SetEncryptSetting(int32_t mode, int32_t level);
/* Disk cache size in 16 KiB blocks. The engine caches through the system's page cache, so
 * the size is accepted without effect. */
LP2P_API int32_t LP2P_SetMaxCacheSize(int32_t blocks);
/* Four sizes in bytes: the send buffer of one peer (read ahead from disk for uploads), the
 * largest receive buffer of one peer, the bytes that may wait to be written to disk, and the
 * memory for reading ahead while hash-checking. Values of 0 or less keep the setting. */
LP2P_API int32_t LP2P_SetPerformanceFactor(int32_t send_buffer, int32_t receive_buffer,
                                           int32_t max_queued_disk, int32_t write_queue);
/* Session-wide download limit in bytes per second; -1 = unlimited. */
LP2P_API int32_t LP2P_SetDownloadSpeedLimit(int32_t bytes_per_second);
/* Limit for peers on the local network, in KB/s: (flag, download, upload). A flag of 0 or
 * both limits 0 lift it; one limit of 0 leaves that direction unlimited. Local peers also
 * count against the session-wide download limit. */
LP2P_API int32_t LP2P_SetLocalNetworkLimit(int32_t flag, int32_t download_kbps,
                                           int32_t upload_kbps);
/* Makes sure inbound Windows firewall rules let the café's own subnet reach the program at
 * `executable` (a full path): TCP and UDP on p2p_port (and UDP 6771, local service
 * discovery), UDP on command_port; nothing else. The rules are named rule_name followed by
 * what each is for, replace rules of those names and an older rule named rule_name itself,
 * and are never added twice. A p2p_port outside 1-65535 gives no P2P rules.
 * Returns 1 when the rules are in place, 0 when the firewall refused them (administrator
 * rights are needed), -1 when there is no firewall service to ask or it failed otherwise.
 * Outside Windows there is no firewall to open: 1. */
LP2P_API int32_t LP2P_AddAppToWindowsXPFirewall(const char* executable, const char* rule_name,
                                                int32_t p2p_port, int32_t command_port);
/* The system's limit of half-open connections; 0 when there is none (every Windows since
 * Vista SP2, and every other system). */
LP2P_API int32_t LP2P_GetCurrentXPLimit(void);
/* Sets that limit: 1 when it was changed; 0 on Windows, which offers no way to change it.
 * Outside Windows there is nothing to change: 1. */
LP2P_API int32_t LP2P_ChangeXPConnectionLimit(int32_t limit);
LP2P_API void LP2P_PreShutdown(void);
LP2P_API void LP2P_Shutdown(void);

/* Torrent files. LP2P_OpenTorrent returns a torrent handle, 0 when the file cannot be read. */
LP2P_API int32_t LP2P_OpenTorrent(const char* path, int32_t flags);
LP2P_API int32_t LP2P_Torrent_GetFileCount(int32_t torrent);
LP2P_API int32_t LP2P_Torrent_GetPieceCount(int32_t torrent);
LP2P_API int32_t LP2P_Torrent_GetPieceSize(int32_t torrent);
LP2P_API void LP2P_ReleaseTorrent(int32_t torrent);

/* Creates a downloader; returns its handle, 0 on failure. The client passes:
 *   torrent_path   the .torrent file, "/" separators
 *   parent         the folder that holds the game folder, ending with "/"
 *   root_name      the game folder's name: the torrent's root folder on disk is this name
 *   pieces, piece_count      pieces to fetch (block mode); other lists are unused
 * and the mode flags of the client's four creation modes:
 *                  a4  a5  a6  a7  a9  a10 a15
 *   check-only      1   0  -1   0  -1   0   0   trust the folder, fetch wrong-sized files
 *   new-folder      1   0   0   0  -1  -1   0   nothing on disk; download everything now
 *   full            1  -1   0   0  -1  -1   0   hash-check every file, fetch what differs
 *   block           1   0   0   0  -1  -1  -1   fetch the listed pieces, trust the others
 * Check-only, full and block downloaders wait for LP2P_Downloader_Resume before they
 * transfer. */
LP2P_API int32_t LP2P_Downloader_Initialize(const char* torrent_path, const char* parent,
                                            const char* a3, int32_t a4, int32_t a5, int32_t a6,
                                            int32_t a7, const char* root_name, int32_t a9,
                                            int32_t a10, const int32_t* pieces, int32_t piece_count,
                                            const int32_t* list2, int32_t list2_count, int32_t a15);
LP2P_API int32_t LP2P_Downloader_RemoveAllTracker(int32_t downloader);
/* Adds a peer source; the engine reconnects to its sources whenever it has no peer. */
LP2P_API int32_t LP2P_Downloader_AddPeerSource(int32_t downloader, const char* ipv4, int32_t port);
LP2P_API int32_t LP2P_Downloader_Resume(int32_t downloader);
/* Removes the downloader and keeps its files. */
LP2P_API int32_t LP2P_Downloader_Release(int32_t downloader, int32_t flags);
/* Fills the 384-byte record; its first 32-bit field is the state. */
LP2P_API int32_t LP2P_GetDownloaderInfo(int32_t downloader, void* record);
LP2P_API int32_t LP2P_Downloader_GetState(int32_t downloader);
/* Progress of the wanted pieces in percent, 100 = complete. */
LP2P_API float LP2P_Downloader_GetProgress(int32_t downloader);
LP2P_API int64_t LP2P_Downloader_GetTotalWanted(int32_t downloader);
LP2P_API int64_t LP2P_Downloader_GetTotalWantedDone(int32_t downloader);
/* Payload download rate in bytes per second. */
LP2P_API int32_t LP2P_Downloader_GetDownloadSpeed(int32_t downloader);
/* Six counts: connected peers, connected seeds, known peers, known seeds, and two reserved. */
LP2P_API int32_t LP2P_Downloader_GetPeerNums(int32_t downloader, int32_t* c1, int32_t* c2,
                                             int32_t* c3, int32_t* c4, int32_t* c5, int32_t* c6);
/* The last error text, NUL-terminated, cut to *length - 1 bytes; *length becomes the bytes
 * written without the NUL. */
LP2P_API int32_t LP2P_Downloader_GetLastError(int32_t downloader, char* buffer, int32_t* length);
LP2P_API int32_t LP2P_Downloader_GetFileCount(int32_t downloader);
/* Progress of one file, 1.0 = complete. */
LP2P_API float LP2P_Downloader_GetFileProgress(int32_t downloader, int32_t file_index);
/* The file's path as UTF-16 with "\" separators, its first component the root folder on disk.
 * *length: in, the buffer's size in bytes; out, the UTF-16 units written including the
 * terminating NUL (0 when nothing was written). */
LP2P_API int32_t LP2P_Downloader_GetFilePathName(int32_t downloader, int32_t file_index,
                                                 uint16_t* buffer, int32_t* length, int32_t flags);

#ifdef __cplusplus
}
#endif

#endif /* LUMORA_P2P_H */
