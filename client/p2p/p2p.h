// The P2P module: the engine's set-up and limits, and the downloaders of the tasks.
//
// Every operation reaches the engine through Engine() (lumora_engine.h), which loads the
// library on the first call. Unless said otherwise an operation catches nothing: a missing
// engine library or function is a Failure that goes to the caller. An operation that takes
// a downloader handle does nothing, or returns an empty text, for the handle 0.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ferrow::client {

// Engine set-up and limits.

// Opens the firewall, starts the engine listening on `port` (read as unsigned 16-bit) and
// sets its fixed options: user agent "Lumora Ferrow", encryption (1, 0), cache 131072.
void StartEngine(std::int16_t port);
// Firewall rules "Lumora SoftWare (...)" for AppPath() + "\" + the executable's base name +
// ".exe": the P2P `port` (read as unsigned 16-bit) and the command port, from the local
// subnet only; raises the system's connection limit to 999 when it is above 0 and below 999.
// When the rules cannot be added or the limit cannot be raised, an "OpenFirewall" error-log
// record says why; the start-up goes on either way.
void OpenFirewall(std::int16_t port);
// The fixed performance factors (16 MiB, 16 MiB, 100 MiB, 40 MiB).
void SetPerformance();
// Engine-wide download limit in KB/s; 0 lifts it. A limit whose bytes per second do not fit
// 32 bits is the failure 6 "Overflow" and sets nothing.
void SetDownSpeed(std::int32_t limit);
// Local-network limit pair in KB/s; both limits 0 lift it, whatever the flag.
void SetLocalLimit(std::int32_t flag, std::int32_t first_limit, std::int32_t second_limit);
// Ends the engine.
void StopEngine();

// Downloaders. The creators take the torrent file and the game folder in the program's form
// ("\" separators) and return the downloader handle, 0 on any failure (nothing is logged).
// The game folder's last component is the root folder the engine writes the torrent into.

// A game folder as the engine is given it: the folder that holds it (EnginePath) and its
// last component, the root name, both in the ANSI code page.
struct EngineFolder {
  std::string parent;
  std::string root_name;
};
// Nothing when the ANSI code page cannot hold either exactly: the engine would be given
// another folder (a full-width "＼" would become "\"). The creators fail then.
std::optional<EngineFolder> EngineFolderOf(const std::string& game_folder);

// Check-only: the fast check found nothing to fetch; waits for ResumeDown.
std::int32_t CreateCheckDown(const std::string& torrent, const std::string& folder);
// New folder: downloads everything at once; no ResumeDown follows.
std::int32_t CreateNewDown(const std::string& torrent, const std::string& folder);
// Full: the engine hash-checks the folder, then fetches what differs; waits for ResumeDown.
std::int32_t CreateFullDown(const std::string& torrent, const std::string& folder);
// Block: fetches the listed pieces (at least one, ascending), trusts the others; waits for
// ResumeDown.
std::int32_t CreateBlockDown(const std::string& torrent, const std::string& folder,
                             const std::vector<std::int32_t>& pieces);

void RemoveTrackers(std::int32_t handle);
// Adds the peer only for a non-empty address, a handle above 0 and a port above 0.
void AddPeer(std::int32_t handle, const std::string& address, std::int16_t port);
void ResumeDown(std::int32_t handle);
// Releases the downloader (its files stay) and sets the caller's handle to 0.
void ReleaseDown(std::int32_t& handle);

// The engine state as decimal text ("0" for the handle 0): 0-2 checking the local files,
// 3 transferring, 5 or 6 complete, 8 failed.
std::string GetDownState(std::int32_t handle);
// Whole percent of the wanted bytes, "100" when complete.
std::string GetPercent(std::int32_t handle);
// Whole KB/s; "0" below 1024 bytes per second.
std::string GetSpeed(std::int32_t handle);
// Wanted size in MB with exactly two decimals.
std::string GetTotalSize(std::int32_t handle);
// Done size in MB, at most two decimals and no trailing zeros; "0" unless transferring.
std::string GetDoneSize(std::int32_t handle);
// "hh:mm:ss" for a remaining time in seconds (hours 0 to 99), otherwise "--:--:--".
std::string FormatLeftTime(double seconds);

// The status texts of one downloader.
struct DownInfo {
  std::string Speed;        // KB/s, as GetSpeed
  std::string DonePercent;  // as GetPercent
  std::string LeftTime;     // "hh:mm:ss" or "--:--:--"
  std::string TotalSize;    // MB, two decimals
  std::string LeftSize;     // MB, two decimals
  std::string Peers;        // connected peers "(" known peers ")"
};

// All fields empty for the handle 0; only DonePercent "100" when complete.
DownInfo GetDownInfo(std::int32_t handle);
// The engine's last error text of the downloader.
std::string GetErrorText(std::int32_t handle);
// The path of file `index` (from 0) below the game folder.
std::string GetFileName(std::int32_t handle, std::int32_t index);
// Writes every unfinished file into section "FileList" of the INI file `file`: key the
// file's index, value its name, three spaces, its percent and "%". Does not test the handle.
void SaveFileProgress(std::int32_t handle, const std::string& file);

}  // namespace ferrow::client
