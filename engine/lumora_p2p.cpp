// The C ABI of the engine: checks and converts the arguments, forwards to the session and
// lets no exception cross the boundary.
#include "engine/lumora_p2p.h"

#include <libtorrent/torrent_info.hpp>

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/windows_path.h"
#include "engine/downloader_setup.h"
#include "engine/engine_text.h"
#include "engine/firewall.h"
#include "engine/session.h"

namespace {
namespace lt = libtorrent;

// A null pointer becomes an empty text instead of reaching the conversion.
std::string Text(const char* text) {
  return text == nullptr ? std::string() : lumora::AnsiToUtf8(text);
}

// A folder or name to write into: taken only when its ANSI text converts exactly.
std::optional<std::string> ExactText(const char* text) {
  // A null pointer is passed on as an empty text, and the exact conversion alone decides whether
  // it is accepted.
  return lumora::ExactAnsiToUtf8(text == nullptr ? "" : text);
}

// The save path is one plain absolute folder by the client's path rules: a drive's folder
// (on Linux the root's), no device, long or share form, no "..", no stream.
bool IsAcceptableSavePath(const std::string& save_path) {
  const std::optional<ferrow::WindowsPath> path = ferrow::WindowsPath::Parse(save_path);
  // Any path Parse accepts passes here, except one whose root is a share.
  return path && path->root_kind() != ferrow::WindowsPath::Root::kShare;
}

// Torrent files opened for inspection; separate from the downloaders.
struct TorrentTable {
  // Guards both the map and next_id, so issuing an id and storing its torrent happen as one step.
  std::mutex mutex;
  std::map<std::int32_t, std::shared_ptr<const lt::torrent_info>> torrents;
  std::int32_t next_id = 1;
};

// A function-local static: built on first use, with initialization that C++ makes thread-safe, so
// no global constructor runs when the library loads.
TorrentTable& Torrents() {
  static TorrentTable table;
  return table;
}

std::shared_ptr<const lt::torrent_info> FindTorrent(std::int32_t id) {
  TorrentTable& table = Torrents();
  std::lock_guard lock(table.mutex);
  const auto found = table.torrents.find(id);
  // Returns a copy of the shared_ptr, so the torrent_info stays alive for the caller even if
  // LP2P_ReleaseTorrent erases the entry meanwhile.
  return found == table.torrents.end() ? nullptr : found->second;
}

// Runs fn and returns its result; any exception becomes `fallback`, so nothing unwinds into the C
// caller. The return type is deduced from fn, so the fallback must have the same type as the
// lambda's result.
template <typename Fn>
auto Guard(Fn&& fn, decltype(fn()) fallback) noexcept -> decltype(fn()) {
  try {
    return fn();
  } catch (...) {
    return fallback;
  }
}

// Turns the session's bool into the ABI's 1 or 0.
std::int32_t Ok(bool done) {
  return done ? 1 : 0;
}

// One figure of a downloader's status, or 0 for an unknown downloader or a failure.
template <typename Result, typename Field>
Result StatusField(std::int32_t downloader, Field lumora::DownloaderStatus::*field) noexcept {
  // Fetches the whole status once and reads one member through the member pointer, e.g.
  // &DownloaderStatus::progress with Result float. An unknown downloader gives Result{0}.
  return Guard(
      [&] {
        const auto status = lumora::Status(downloader);
        return status ? static_cast<Result>((*status).*field) : Result{0};
      },
      Result{0});
}

// Pins both layouts at compile time: the info record must be exactly 384 bytes, and the packed
// start record 3×4 + 4 + 2 + 2 = 20 bytes. A changed field then fails the build instead of being
// misread by the client.
static_assert(sizeof(LP2P_DownloaderInfo) == LP2P_INFO_RECORD_SIZE);
static_assert(sizeof(LP2P_StartRecord) == 20);

}  // namespace

extern "C" {

// A missing name is refused, but a missing value is stored as an empty text.
LP2P_API int32_t LP2P_AddAppSettings(const char* name, const char* value) {
  return Guard(
      [&] {
        if (name == nullptr) return 0;
        lumora::AddAppSetting(Text(name), Text(value));
        return 1;
      },
      0);
}

LP2P_API int32_t LP2P_Startup(const LP2P_StartRecord* record, const char* /*protocol*/,
                              int32_t /*reserved*/, const char* /*instance*/) {
  return Guard(
      [&] {
        if (record == nullptr) return 0;
        // Only `port` is read. The int16_t is cast to uint16_t so high ports survive: 50000
        // arrives as -15536 and comes back as 50000.
        return Ok(lumora::Start(static_cast<std::uint16_t>(record->port)));
      },
      0);
}

LP2P_API int32_t LP2P_SetUserAgent(const char* user_agent) {
  // Each setter's bool result goes through Ok. The session decides which values it accepts.
  return Guard([&] { return Ok(lumora::SetUserAgent(Text(user_agent))); }, 0);
}

LP2P_API int32_t LP2P_SetEncryptSetting(int32_t mode, int32_t level) {
  return Guard([&] { return Ok(lumora::SetEncryption(mode, level)); }, 0);
}

LP2P_API int32_t LP2P_SetMaxCacheSize(int32_t blocks) {
  return Guard([&] { return Ok(lumora::SetCacheBlocks(blocks)); }, 0);
}

LP2P_API int32_t LP2P_SetPerformanceFactor(int32_t send_buffer, int32_t receive_buffer,
                                           int32_t max_queued_disk, int32_t write_queue) {
  return Guard(
      [&] {
        return Ok(
            lumora::SetPerformance(send_buffer, receive_buffer, max_queued_disk, write_queue));
      },
      0);
}

LP2P_API int32_t LP2P_SetDownloadSpeedLimit(int32_t bytes_per_second) {
  return Guard([&] { return Ok(lumora::SetDownloadLimit(bytes_per_second)); }, 0);
}

LP2P_API int32_t LP2P_SetLocalNetworkLimit(int32_t flag, int32_t download_kbps,
                                           int32_t upload_kbps) {
  return Guard([&] { return Ok(lumora::SetLocalLimit(flag, download_kbps, upload_kbps)); }, 0);
}

LP2P_API int32_t LP2P_AddAppToWindowsXPFirewall(const char* executable, const char* rule_name,
                                                int32_t p2p_port, int32_t command_port) {
  return Guard(
      [&] {
        // A missing pointer reports -1, the same as an unavailable firewall, not 0.
        if (executable == nullptr || rule_name == nullptr) return -1;
        switch (lumora::AllowProgramThroughFirewall(Text(executable), Text(rule_name), p2p_port,
                                                    command_port)) {
          case lumora::FirewallResult::kAllowed:
            return 1;
          case lumora::FirewallResult::kAccessDenied:
            return 0;
          case lumora::FirewallResult::kUnavailable:
            break;
        }
        // Also reached by an enum value outside the three listed cases.
        return -1;
      },
      -1);
}

LP2P_API int32_t LP2P_GetCurrentXPLimit(void) {
  // Returns the limit itself, not through Ok, so 0 here means no limit as well as failure.
  return Guard([] { return lumora::HalfOpenConnectionLimit(); }, 0);
}

LP2P_API int32_t LP2P_ChangeXPConnectionLimit(int32_t limit) {
  return Guard([&] { return Ok(lumora::ChangeHalfOpenConnectionLimit(limit)); }, 0);
}

LP2P_API void LP2P_PreShutdown(void) {
  // The void entry points still go through Guard, with a dummy 0, only to swallow exceptions.
  Guard(
      [] {
        lumora::PreShutdown();
        return 0;
      },
      0);
}

LP2P_API void LP2P_Shutdown(void) {
  Guard(
      [] {
        lumora::Shutdown();
        return 0;
      },
      0);
}

LP2P_API int32_t LP2P_OpenTorrent(const char* path, int32_t /*flags*/) {
  return Guard(
      [&] {
        if (path == nullptr) return 0;
        lt::error_code ec;
        auto info = std::make_shared<const lt::torrent_info>(Text(path), ec);
        // The constructor reports errors through `ec`. A torrent that loads but isn't valid is
        // refused as well.
        if (ec || !info->is_valid()) return 0;
        TorrentTable& table = Torrents();
        std::lock_guard lock(table.mutex);
        const std::int32_t id = table.next_id;
        // Ids wrap from INT32_MAX back to 1, so 0, the failure value, and negative ids are never
        // issued.
        table.next_id = table.next_id == INT32_MAX ? 1 : table.next_id + 1;
        table.torrents[id] = std::move(info);
        return id;
      },
      0);
}

LP2P_API int32_t LP2P_Torrent_GetFileCount(int32_t torrent) {
  return Guard(
      [&] {
        const auto info = FindTorrent(torrent);
        // Counts the list RealFiles returns, not the file storage itself.
        return info ? static_cast<std::int32_t>(lumora::RealFiles(info->files()).size()) : 0;
      },
      0);
}

LP2P_API int32_t LP2P_Torrent_GetPieceCount(int32_t torrent) {
  return Guard(
      [&] {
        const auto info = FindTorrent(torrent);
        return info ? static_cast<std::int32_t>(info->num_pieces()) : 0;
      },
      0);
}

LP2P_API int32_t LP2P_Torrent_GetPieceSize(int32_t torrent) {
  return Guard(
      [&] {
        const auto info = FindTorrent(torrent);
        return info ? static_cast<std::int32_t>(info->piece_length()) : 0;
      },
      0);
}

LP2P_API void LP2P_ReleaseTorrent(int32_t torrent) {
  Guard(
      [&] {
        TorrentTable& table = Torrents();
        std::lock_guard lock(table.mutex);
        // Erasing an id that isn't in the map does nothing.
        table.torrents.erase(torrent);
        return 0;
      },
      0);
}

LP2P_API int32_t LP2P_Downloader_Initialize(const char* torrent_path, const char* parent,
                                            const char* /*a3*/, int32_t /*a4*/, int32_t a5,
                                            int32_t a6, int32_t /*a7*/, const char* root_name,
                                            int32_t /*a9*/, int32_t /*a10*/, const int32_t* pieces,
                                            int32_t piece_count, const int32_t* /*list2*/,
                                            int32_t /*list2_count*/, int32_t a15) {
  return Guard(
      [&] {
        // A null piece list is allowed only with a count of 0, and a negative count is refused.
        if (torrent_path == nullptr || piece_count < 0 || (piece_count > 0 && pieces == nullptr)) {
          return 0;
        }
        lt::error_code ec;
        auto info = std::make_shared<lt::torrent_info>(Text(torrent_path), ec);
        if (ec || !info->is_valid()) return 0;

        // Both texts are parsed again as they will be used: a conversion that is not exact
        // or a folder that is not plain would write elsewhere than the client decided.
        std::optional<std::string> save_path = ExactText(parent);
        std::optional<std::string> root = ExactText(root_name);
        // All three checks pass before anything reaches the session, so a refused text never leads
        // to a folder being created.
        if (!save_path || !root || !IsAcceptableSavePath(*save_path)) return 0;
        lumora::SetupRequest request;
        request.torrent = std::move(info);
        request.save_path = std::move(*save_path);
        // Trailing slashes are removed but one character is kept: "C:/Games//" becomes "C:/Games",
        // and "/" stays "/". Only '/' is trimmed here.
        while (request.save_path.size() > 1 && request.save_path.back() == '/') {
          request.save_path.pop_back();
        }
        request.root_name = std::move(*root);
        // The root is one folder name below `parent`: a name that climbs out of it, holds a
        // separator, names a drive or a stream is refused.
        if (!lumora::IsAcceptableRootName(request.root_name)) return 0;
        // Only a5, a6 and a15 decide the mode; the other flags are ignored.
        request.mode = lumora::ModeFromFlags(a5, a6, a15);
        if (request.mode == lumora::CreateMode::kBlock) {
          // The piece list is copied only for block mode; other modes ignore it. With a count of 0
          // the range is empty, so a null `pieces` is not read.
          request.pieces.assign(pieces, pieces + piece_count);
        }
        // The session's result is returned as the handle, with 0 meaning failure.
        return lumora::AddDownloader(request);
      },
      0);
}

LP2P_API int32_t LP2P_Downloader_RemoveAllTracker(int32_t downloader) {
  return Guard([&] { return Ok(lumora::RemoveTrackers(downloader)); }, 0);
}

LP2P_API int32_t LP2P_Downloader_AddPeerSource(int32_t downloader, const char* ipv4, int32_t port) {
  return Guard(
      [&] {
        if (ipv4 == nullptr) return 0;
        // The address text is passed on as it stands, without the ANSI conversion.
        return Ok(lumora::AddPeerSource(downloader, ipv4, port));
      },
      0);
}

LP2P_API int32_t LP2P_Downloader_Resume(int32_t downloader) {
  return Guard([&] { return Ok(lumora::Resume(downloader)); }, 0);
}

LP2P_API int32_t LP2P_Downloader_Release(int32_t downloader, int32_t /*flags*/) {
  return Guard([&] { return Ok(lumora::Release(downloader)); }, 0);
}

LP2P_API int32_t LP2P_GetDownloaderInfo(int32_t downloader, void* record) {
  return Guard(
      [&] {
        if (record == nullptr) return 0;
        const auto status = lumora::Status(downloader);
        if (!status) return 0;
        // Value-initialized so the reserved tail is zero, as the header promises. memcpy writes
        // exactly 384 bytes through the untyped, possibly unaligned pointer, so the caller must
        // supply that much.
        LP2P_DownloaderInfo info{};
        info.state = status->state;
        info.progress = status->progress;
        info.download_speed = status->download_rate;
        info.upload_speed = status->upload_rate;
        info.peers = status->peers;
        info.seeds = status->seeds;
        info.known_peers = status->known_peers;
        info.known_seeds = status->known_seeds;
        info.total_wanted = status->wanted;
        info.total_wanted_done = status->wanted_done;
        std::memcpy(record, &info, sizeof info);
        return 1;
      },
      0);
}

LP2P_API int32_t LP2P_Downloader_GetState(int32_t downloader) {
  return StatusField<int32_t>(downloader, &lumora::DownloaderStatus::state);
}

LP2P_API float LP2P_Downloader_GetProgress(int32_t downloader) {
  return StatusField<float>(downloader, &lumora::DownloaderStatus::progress);
}

LP2P_API int64_t LP2P_Downloader_GetTotalWanted(int32_t downloader) {
  return StatusField<int64_t>(downloader, &lumora::DownloaderStatus::wanted);
}

LP2P_API int64_t LP2P_Downloader_GetTotalWantedDone(int32_t downloader) {
  return StatusField<int64_t>(downloader, &lumora::DownloaderStatus::wanted_done);
}

LP2P_API int32_t LP2P_Downloader_GetDownloadSpeed(int32_t downloader) {
  return StatusField<int32_t>(downloader, &lumora::DownloaderStatus::download_rate);
}

LP2P_API int32_t LP2P_Downloader_GetPeerNums(int32_t downloader, int32_t* c1, int32_t* c2,
                                             int32_t* c3, int32_t* c4, int32_t* c5, int32_t* c6) {
  return Guard(
      [&] {
        const auto status = lumora::Status(downloader);
        // Without a status every count is 0. The last two counts are always 0.
        const int32_t counts[6] = {status ? status->peers : 0,
                                   status ? status->seeds : 0,
                                   status ? status->known_peers : 0,
                                   status ? status->known_seeds : 0,
                                   0,
                                   0};
        int32_t* out[6] = {c1, c2, c3, c4, c5, c6};
        for (int i = 0; i < 6; ++i) {
          if (out[i] != nullptr) *out[i] = counts[i];
        }
        // The outputs are written even for an unknown downloader, but the result is then 0.
        return Ok(status.has_value());
      },
      0);
}

LP2P_API int32_t LP2P_Downloader_GetLastError(int32_t downloader, char* buffer, int32_t* length) {
  return Guard(
      [&] {
        // *length must be at least 1 to leave room for the NUL.
        if (buffer == nullptr || length == nullptr || *length <= 0) return 0;
        const auto error = lumora::LastError(downloader);
        // Without an error the text is empty: the buffer still gets a NUL, *length becomes 0 and
        // the result is 0.
        const std::string text = error ? lumora::Utf8ToAnsi(*error) : std::string();
        // With *length 8 and a 12-byte text, count is 7: seven bytes plus the NUL are written and
        // *length becomes 7.
        const auto count =
            std::min<std::size_t>(text.size(), static_cast<std::size_t>(*length - 1));
        std::memcpy(buffer, text.data(), count);
        buffer[count] = '\0';
        *length = static_cast<int32_t>(count);
        return Ok(error.has_value());
      },
      0);
}

LP2P_API int32_t LP2P_Downloader_GetFileCount(int32_t downloader) {
  return Guard([&] { return lumora::FileCount(downloader); }, 0);
}

LP2P_API float LP2P_Downloader_GetFileProgress(int32_t downloader, int32_t file_index) {
  // An unknown downloader or file index gives 0.0f.
  return Guard([&] { return lumora::FileProgress(downloader, file_index).value_or(0.0f); }, 0.0f);
}

LP2P_API int32_t LP2P_Downloader_GetFilePathName(int32_t downloader, int32_t file_index,
                                                 uint16_t* buffer, int32_t* length,
                                                 int32_t /*flags*/) {
  return Guard(
      [&] {
        if (buffer == nullptr || length == nullptr) return 0;
        // A byte size becomes whole UTF-16 units: 11 bytes gives 5 units, and the odd byte is left
        // unused.
        const int32_t capacity = *length / 2;  // UTF-16 units that fit, with the NUL
        *length = 0;
        const auto path = lumora::FilePath(downloader, file_index);
        // *length was already zeroed, so this and every later failure report nothing written.
        if (!path || capacity <= 0) return 0;
        std::u16string wide = lumora::Utf8ToUtf16(*path);
        // Separators are swapped after the conversion. '/' is one ASCII unit, so the swap never
        // changes the length.
        std::replace(wide.begin(), wide.end(), u'/', u'\\');
        // With capacity 5 and the path "a/bcdef" (7 units), count is 4: "a\bc" and a NUL are
        // written and *length becomes 5. Unlike GetLastError, this count includes the NUL.
        const auto count =
            std::min<std::size_t>(wide.size(), static_cast<std::size_t>(capacity - 1));
        // Copies unit by unit because char16_t and uint16_t are distinct types.
        for (std::size_t i = 0; i < count; ++i) buffer[i] = static_cast<uint16_t>(wide[i]);
        buffer[count] = 0;
        *length = static_cast<int32_t>(count + 1);
        return 1;
      },
      0);
}

}  // extern "C"
