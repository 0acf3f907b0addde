/*
 * Wraps the engine's calls for the client: start-up and shutdown, firewall set-up, speed and
 * network limits, creation of downloaders in four modes, and read-outs of a downloader as display
 * text. Every call goes through Engine(), so the first one loads the library. Most handle
 * functions return an empty text or "0", or do nothing, for handle 0 without calling the engine.
 * Paths reach the engine through EnginePath and EngineFolderOf, which refuse text the ANSI code
 * page cannot hold. StartEngine opens the firewall before Startup, and StopEngine calls
 * PreShutdown before Shutdown.
 */
#include "client/p2p/p2p.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "client/link/command_channel.h"
#include "client/p2p/lumora_engine.h"
#include "common/app_helpers.h"
#include "common/error_log.h"
#include "common/failure.h"
#include "common/ini_mod.h"
#include "common/text_helpers.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace ferrow::client {
namespace {

// The engine instance text: a fixed GUID in braces.
constexpr char kInstanceGuid[] = "{6F1C2A4E-8B3D-4E57-9A0C-2D7E5B9F4A13}";
// Ties the instance text to the length the engine header sets; a change to either side stops
// compilation.
static_assert(sizeof kInstanceGuid - 1 == LP2P_INSTANCE_TEXT_LENGTH);

constexpr double kMegabyte = 1048576.0;

// The firewall rule that lets peers reach the client.
constexpr char kFirewallRule[] = "Lumora SoftWare";

// The creation flags of one mode: arguments 4-7, 9, 10 and 15.
struct CreateFlags {
  // Each field goes to the Downloader_Initialize argument its name gives; the four modes below
  // differ only in these values.
  std::int32_t a4, a5, a6, a7, a9, a10, a15;
};
constexpr CreateFlags kCheckOnly{1, 0, -1, 0, -1, 0, 0};
constexpr CreateFlags kNewFolder{1, 0, 0, 0, -1, -1, 0};
constexpr CreateFlags kFull{1, -1, 0, 0, -1, -1, 0};
// The only mode with a15 set, and the only one that CreateDown gives a piece list.
constexpr CreateFlags kBlock{1, 0, 0, 0, -1, -1, -1};

std::int32_t CreateDown(const std::string& torrent, const std::string& game_folder,
                        const CreateFlags& flags, const std::vector<std::int32_t>* pieces) {
  try {
    const std::optional<std::string> torrent_path = EnginePath(torrent);
    const std::optional<EngineFolder> folder = EngineFolderOf(game_folder);
    if (!torrent_path || !folder) return 0;
    // Without a piece list, the engine still gets pointers to one-element zero arrays, with a
    // count of 0.
    const std::int32_t zero_list[1] = {0};
    const std::int32_t zero_value[1] = {0};
    // An empty vector counts as no list, so CreateBlockDown with no pieces sends the zero array
    // and a count of 0.
    const bool block = pieces != nullptr && !pieces->empty();
    return Engine().Downloader_Initialize(
        torrent_path->c_str(), folder->parent.c_str(), nullptr, flags.a4, flags.a5, flags.a6,
        flags.a7, folder->root_name.c_str(), flags.a9, flags.a10,
        block ? pieces->data() : zero_list, block ? static_cast<std::int32_t>(pieces->size()) : 0,
        zero_value, 0, flags.a15);
  } catch (...) {
    return 0;
  }
}

// The base name of the running executable, without folder and extension.
std::string ExecutableBaseName() {
  std::string name = platform::ExecutablePath();
  // Only a backslash counts as a separator: "C:\A\client.exe" gives "client". The dot > 0 test
  // keeps a name that starts with its only dot, such as ".exe", whole.
  const std::size_t slash = name.rfind('\\');
  if (slash != std::string::npos) name.erase(0, slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return name;
}

// Rounds to four decimals, halves to even.
double RoundTo4(double value) {
  // nearbyint follows the current rounding mode; under the default mode, scaled halves go to the
  // even neighbour.
  return std::nearbyint(value * 10000.0) / 10000.0;
}

// A 32-bit float in its shortest decimal form with at most seven significant digits, with
// the system's decimal separator.
std::string ShortestSingle(float value) {
  char text[48];
  // Tries 1 to 7 significant digits and keeps the first text that reads back as the same float:
  // for 12.5f, "1e+01" and "12" fail and "12.5" is kept. If none matches, the 7-digit text stays.
  for (int digits = 1; digits <= 7; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
    if (std::strtof(text, nullptr) == value) break;
  }
  std::string out = text;
  const char separator = platform::DecimalSeparator();
  for (char& c : out) {
    // Every "." becomes the system separator, so a system using "," gets "12,5".
    if (c == '.') c = separator;
  }
  return out;
}

}  // namespace

std::optional<EngineFolder> EngineFolderOf(const std::string& game_folder) {
  std::string folder = game_folder;
  // The trailing backslash is dropped first, so "D:\Games\Foo\" and "D:\Games\Foo" both give
  // parent "D:\Games\" and root "Foo". A folder with no backslash gives an empty parent and the
  // whole text as the root.
  if (!folder.empty() && folder.back() == '\\') folder.pop_back();
  const std::size_t pos = folder.rfind('\\');
  const std::string root = pos == std::string::npos ? folder : folder.substr(pos + 1);
  const std::string parent = pos == std::string::npos ? std::string() : folder.substr(0, pos + 1);
  std::optional<std::string> parent_path = EnginePath(parent);
  std::optional<std::string> root_name = platform::ToAnsiExact(root);
  // If either part cannot be put in the ANSI code page, there is no folder, and CreateDown then
  // returns 0.
  if (!parent_path || !root_name) return std::nullopt;
  return EngineFolder{std::move(*parent_path), std::move(*root_name)};
}

void StartEngine(std::int16_t port) {
  OpenFirewall(port);
  LumoraEngine& engine = Engine();
  // The firewall is opened (inside OpenFirewall) before these settings and Startup; both ports of
  // the start record get the same value.
  engine.AddAppSettings("LumoraP2P", "CreateGUID");
  LP2P_StartRecord record{};
  record.enabled = 1;
  record.port = port;
  record.port2 = port;
  engine.Startup(&record, "Lumora", 0, kInstanceGuid);
  engine.SetUserAgent("Lumora Ferrow");
  engine.SetEncryptSetting(1, 0);
  engine.SetMaxCacheSize(131072);
}

void OpenFirewall(std::int16_t port) {
  LumoraEngine& engine = Engine();
  const std::string path = AppPath() + "\\" + ExecutableBaseName() + ".exe";
  const std::optional<std::string> executable = platform::ToAnsiExact(path);
  // Without the rule the café's other PCs may not reach this one; the client still works
  // with the server, so the record says so and start-up goes on.
  const std::int32_t opened = executable ? engine.AddAppToWindowsXPFirewall(
                                               executable->c_str(), kFirewallRule,
                                               static_cast<std::uint16_t>(port), kChannelLocalPort)
                                         : -2;
  // Any result other than 1 is only logged, with number 0; nothing is raised.
  if (opened != 1) {
    WriteErrorLog("OpenFirewall", 0,
                  std::string("Firewall rule \"") + kFirewallRule + "\" for " + path +
                      " not added: " +
                      (opened == 0    ? "the firewall refused it (administrator rights needed)"
                       : opened == -2 ? "the path is not in the system's ANSI code page"
                                      : "no firewall service answered") +
                      "; peers may not connect to this PC");
  }
  const std::int32_t limit = engine.GetCurrentXPLimit();
  // A limit of 0 or of 999 and above is left alone; otherwise it is raised to 999, and a result
  // other than 1 is logged.
  if (limit != 0 && limit < 999 && engine.ChangeXPConnectionLimit(999) != 1) {
    WriteErrorLog("OpenFirewall", 0,
                  "Half-open connection limit " + std::to_string(limit) +
                      " not raised to 999: the system does not allow it");
  }
}

void SetPerformance() {
  Engine().SetPerformanceFactor(16777216, 16777216, 104857600, 41943040);
}

void SetDownSpeed(std::int32_t limit) {
  if (limit == 0) {
    // 0 means no limit and is sent to the engine as -1.
    Engine().SetDownloadSpeedLimit(-1);
    return;
  }
  // Kilobytes are scaled to bytes in 64 bits: 2097152 KB is 2^31 bytes, which exceeds the int32
  // range and raises kOverflow.
  const std::int64_t bytes = std::int64_t{limit} * 1024;
  if (bytes > std::numeric_limits<std::int32_t>::max() ||
      bytes < std::numeric_limits<std::int32_t>::min()) {
    Raise(kOverflow, "SetDownSpeed");
  }
  Engine().SetDownloadSpeedLimit(static_cast<std::int32_t>(bytes));
}

void SetLocalLimit(std::int32_t flag, std::int32_t first_limit, std::int32_t second_limit) {
  if (first_limit == 0 && second_limit == 0) {
    // When both limits are 0, the flag is sent as 0 too.
    Engine().SetLocalNetworkLimit(0, 0, 0);
  } else {
    Engine().SetLocalNetworkLimit(flag, first_limit, second_limit);
  }
}

void StopEngine() {
  LumoraEngine& engine = Engine();
  engine.PreShutdown();
  engine.Shutdown();
}

std::int32_t CreateCheckDown(const std::string& torrent, const std::string& folder) {
  return CreateDown(torrent, folder, kCheckOnly, nullptr);
}

std::int32_t CreateNewDown(const std::string& torrent, const std::string& folder) {
  return CreateDown(torrent, folder, kNewFolder, nullptr);
}

std::int32_t CreateFullDown(const std::string& torrent, const std::string& folder) {
  return CreateDown(torrent, folder, kFull, nullptr);
}

std::int32_t CreateBlockDown(const std::string& torrent, const std::string& folder,
                             const std::vector<std::int32_t>& pieces) {
  return CreateDown(torrent, folder, kBlock, &pieces);
}

void RemoveTrackers(std::int32_t handle) {
  if (handle == 0) return;
  Engine().Downloader_RemoveAllTracker(handle);
}

void AddPeer(std::int32_t handle, const std::string& address, std::int16_t port) {
  // A port above 32767 is negative in int16, so it is skipped like an empty address or a
  // non-positive handle.
  if (address.empty() || handle <= 0 || port <= 0) return;
  Engine().Downloader_AddPeerSource(handle, platform::ToAnsi(address).c_str(), port);
}

void ResumeDown(std::int32_t handle) {
  if (handle == 0) return;
  Engine().Downloader_Resume(handle);
}

void ReleaseDown(std::int32_t& handle) {
  if (handle != 0) Engine().Downloader_Release(handle, 0);
  // The caller's handle is zeroed in every case, so a second call does nothing.
  handle = 0;
}

std::string GetDownState(std::int32_t handle) {
  if (handle == 0) return "0";
  std::array<unsigned char, LP2P_INFO_RECORD_SIZE> record{};
  Engine().GetDownloaderInfo(handle, record.data());
  std::int32_t state = 0;
  // The state is the first four bytes of the info record, copied in the host's byte order.
  std::memcpy(&state, record.data(), sizeof state);
  return std::to_string(state);
}

std::string GetPercent(std::int32_t handle) {
  if (handle == 0) return {};
  // floor truncates, so 99.7 gives "99" and "100" appears only once the engine reports at least
  // 100; NaN or infinity gives "0".
  const double progress = std::floor(static_cast<double>(Engine().Downloader_GetProgress(handle)));
  if (!std::isfinite(progress)) return "0";
  return std::to_string(static_cast<std::int64_t>(progress));
}

std::string GetSpeed(std::int32_t handle) {
  if (handle == 0) return {};
  const std::int32_t speed = Engine().Downloader_GetDownloadSpeed(handle);
  // Below 1 KB/s the result is "0"; otherwise it is whole kilobytes, truncated: 3000 gives "2".
  if (speed < 1024) return "0";
  return std::to_string(speed / 1024);
}

std::string GetTotalSize(std::int32_t handle) {
  if (handle == 0) return {};
  return FormatFixed2(static_cast<double>(Engine().Downloader_GetTotalWanted(handle)) / kMegabyte);
}

std::string GetDoneSize(std::int32_t handle) {
  if (handle == 0) return "0";
  LumoraEngine& engine = Engine();
  // The done total is read only in state 3; any other state reports "0".
  if (engine.Downloader_GetState(handle) != 3) return "0";
  std::string text =
      FormatFixed2(static_cast<double>(engine.Downloader_GetTotalWantedDone(handle)) / kMegabyte);
  // Two decimals at most, without trailing zeros or a trailing separator.
  while (text.back() == '0') text.pop_back();
  if (text.back() == platform::DecimalSeparator()) text.pop_back();
  return text;
}

std::string FormatLeftTime(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) return "--:--:--";
  // Tested before the cast so huge values never reach it. The test after rounding catches
  // 359999.5, which rounds to 360000, or 100 hours.
  if (std::floor(seconds / 3600) > 99) return "--:--:--";
  // Hours are taken from the rounded seconds too: 3599.5 s is 01:00:00, not 00:00:00.
  const auto s = static_cast<std::int64_t>(std::nearbyint(seconds));
  const std::int64_t h = s / 3600;
  if (h > 99) return "--:--:--";
  // 3725 s gives 01:02:05.
  const std::int64_t m = (s % 3600) / 60;
  const std::int64_t r = (s % 3600) % 60;
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(h), static_cast<int>(m),
                static_cast<int>(r));
  return text;
}

DownInfo GetDownInfo(std::int32_t handle) {
  DownInfo info;
  if (handle == 0) return info;
  info.DonePercent = GetPercent(handle);
  // A finished download returns only the percent; the other fields keep the DownInfo defaults.
  if (info.DonePercent == "100") return info;
  info.TotalSize = GetTotalSize(handle);
  const std::string done = GetDoneSize(handle);
  // Both sizes are parsed back from display text in MB. Outside state 3 the done size is "0", so
  // the left size equals the total and LeftTime becomes "--:--:--".
  info.LeftSize = FormatFixed2(DecimalTextValue(info.TotalSize) - DecimalTextValue(done));
  info.Speed = GetSpeed(handle);
  const double speed = DecimalTextValue(info.Speed);
  if (speed != 0 && info.LeftSize != info.TotalSize) {
    // MB times 1024 divided by KB/s gives seconds: 10 MB left at 512 KB/s is 20 s, shown as
    // "00:00:20".
    info.LeftTime = FormatLeftTime(RoundTo4(DecimalTextValue(info.LeftSize) * 1024 / speed));
  } else {
    info.LeftTime = "--:--:--";
  }
  std::int32_t counts[6] = {0, 0, 0, 0, 0, 0};
  Engine().Downloader_GetPeerNums(handle, &counts[0], &counts[1], &counts[2], &counts[3],
                                  &counts[4], &counts[5]);
  // Of the six counts, only the first and third are shown, as "12(3)".
  info.Peers = std::to_string(counts[0]) + "(" + std::to_string(counts[2]) + ")";
  return info;
}

std::string GetErrorText(std::int32_t handle) {
  if (handle == 0) return {};
  // CutAtNul keeps the text up to the first NUL the engine wrote in the 1024-byte buffer.
  std::string buffer(1024, '\0');
  std::int32_t length = 1024;
  Engine().Downloader_GetLastError(handle, buffer.data(), &length);
  return platform::FromAnsi(CutAtNul(buffer));
}

std::string GetFileName(std::int32_t handle, std::int32_t index) {
  if (handle == 0) return {};
  // 1025 bytes: 512 UTF-16 units and a spare byte; the engine is told 1024.
  std::array<std::uint16_t, 513> buffer{};
  std::int32_t length = 1024;
  Engine().Downloader_GetFilePathName(handle, index, buffer.data(), &length, 0);
  if (length <= 1) return {};
  // length is taken to count a terminator: 6 gives 5 UTF-16 units. The clamp to 512 keeps the copy
  // inside the buffer.
  const auto count = std::min<std::size_t>(static_cast<std::size_t>(length - 1), 512);
  std::u16string wide(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(count));
  std::string text = platform::Utf16ToUtf8(wide);
  const std::size_t slash = text.find('\\');
  // Everything up to and including the first backslash is dropped: "Game\data\a.pak" gives
  // "data\a.pak".
  return slash == std::string::npos ? text : text.substr(slash + 1);
}

void SaveFileProgress(std::int32_t handle, const std::string& file) {
  LumoraEngine& engine = Engine();
  // This function has no handle-0 test, unlike the read-outs above.
  const std::int32_t count = engine.Downloader_GetFileCount(handle);
  for (std::int32_t i = 0; i < count; ++i) {
    const float progress = engine.Downloader_GetFileProgress(handle, i);
    // Finished files are skipped; each other file is written under its index as name, three spaces
    // and percent, so progress 0.125 gives "12.5%".
    if (progress >= 1.0f) continue;
    const float percent = progress * 100.0f;
    WriteIni(file, "FileList", std::to_string(i),
             GetFileName(handle, i) + "   " + ShortestSingle(percent) + "%");
  }
}

}  // namespace ferrow::client
