/*
 * Loads the engine library once per run, resolves its entry points into a LumoraEngine table and
 * hands that table out through Engine(). A test hook can put another table in its place. Loaded()
 * holds the library and the table in a function-local static. The library member is set only at
 * the end of a successful Load, so Load runs on the first Engine() call and again on any call
 * after a failed one. OpenTorrentInfo converts the path, opens the torrent, reads three figures
 * and releases it before returning.
 */
#include "client/p2p/lumora_engine.h"

#include <memory>
#include <type_traits>

#include "common/app_helpers.h"
#include "common/error_log.h"
#include "common/failure.h"
#include "platform/dynlib.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace ferrow::client {
namespace {

// Failure number for a function the library lacks; LoadFailure logs it and then raises it.
constexpr std::int32_t kDllEntryPointMissing = 453;

// The function pointers point into the library held in the same record, so they are usable only
// while that library stays loaded.
struct LoadedEngine {
  std::unique_ptr<platform::DynamicLibrary> library;
  LumoraEngine functions;
};

// Function-local static: it is built on first use and kept to the end of the program, so the
// library is not unloaded during the run.
LoadedEngine& Loaded() {
  static LoadedEngine loaded;
  return loaded;
}

// When set, Engine() returns this table and never loads or touches the library.
LumoraEngine* testing_engine = nullptr;

// Logs before throwing, so every load failure leaves a record even when a caller catches the
// exception.
[[noreturn]] void LoadFailure(std::int32_t number, const std::string& description) {
  WriteErrorLog("LumoraP2P", number, description);
  throw Failure(number, description, "LumoraP2P");
}

template <typename Fn>
void Resolve(const platform::DynamicLibrary& library, const std::string& file, const char* name,
             Fn& target) {
  // Fn is the member's pointer type; removing the pointer gives the function type the library
  // lookup takes. A null result throws, so Load never finishes with a null member.
  target = library.Function<std::remove_pointer_t<Fn>>(name);
  if (target == nullptr) {
    LoadFailure(kDllEntryPointMissing,
                "Can't find DLL entry point " + std::string(name) + " in " + file);
  }
}

void Load(LoadedEngine& loaded) {
  const std::string file = AppPath() + "\\" + platform::LibraryFileName("LumoraP2P");
  std::string reason;
  auto library = platform::DynamicLibrary::Open(file, &reason);
  if (!library) LoadFailure(kFileNotFound, "File not found: " + file + " (" + reason + ")");

  // The table is built locally and stored only after every name resolves; a throw part-way leaves
  // loaded.library null, so the next Engine() call starts the whole load again.
  LumoraEngine f;
// The member name is stringized behind the prefix: FERROW_RESOLVE(Startup) looks up "LP2P_Startup"
// and stores it in f.Startup.
#define FERROW_RESOLVE(member) Resolve(*library, file, "LP2P_" #member, f.member)
  FERROW_RESOLVE(AddAppSettings);
  FERROW_RESOLVE(Startup);
  FERROW_RESOLVE(SetUserAgent);
  FERROW_RESOLVE(SetEncryptSetting);
  FERROW_RESOLVE(SetMaxCacheSize);
  FERROW_RESOLVE(SetPerformanceFactor);
  FERROW_RESOLVE(SetDownloadSpeedLimit);
  FERROW_RESOLVE(SetLocalNetworkLimit);
  FERROW_RESOLVE(AddAppToWindowsXPFirewall);
  FERROW_RESOLVE(GetCurrentXPLimit);
  FERROW_RESOLVE(ChangeXPConnectionLimit);
  FERROW_RESOLVE(PreShutdown);
  FERROW_RESOLVE(Shutdown);
  FERROW_RESOLVE(OpenTorrent);
  FERROW_RESOLVE(Torrent_GetFileCount);
  FERROW_RESOLVE(Torrent_GetPieceCount);
  FERROW_RESOLVE(Torrent_GetPieceSize);
  FERROW_RESOLVE(ReleaseTorrent);
  FERROW_RESOLVE(Downloader_Initialize);
  FERROW_RESOLVE(Downloader_RemoveAllTracker);
  FERROW_RESOLVE(Downloader_AddPeerSource);
  FERROW_RESOLVE(Downloader_Resume);
  FERROW_RESOLVE(Downloader_Release);
  FERROW_RESOLVE(GetDownloaderInfo);
  FERROW_RESOLVE(Downloader_GetState);
  FERROW_RESOLVE(Downloader_GetProgress);
  FERROW_RESOLVE(Downloader_GetTotalWanted);
  FERROW_RESOLVE(Downloader_GetTotalWantedDone);
  FERROW_RESOLVE(Downloader_GetDownloadSpeed);
  FERROW_RESOLVE(Downloader_GetPeerNums);
  FERROW_RESOLVE(Downloader_GetLastError);
  FERROW_RESOLVE(Downloader_GetFileCount);
  FERROW_RESOLVE(Downloader_GetFileProgress);
  FERROW_RESOLVE(Downloader_GetFilePathName);
#undef FERROW_RESOLVE

  loaded.functions = f;
  // The library is stored last because its presence is what Engine() tests to decide that the load
  // is done.
  loaded.library = std::move(library);
}

}  // namespace

LumoraEngine& Engine() {
  // The test table is checked first, so an installed test table means no library is ever loaded.
  if (testing_engine != nullptr) return *testing_engine;
  LoadedEngine& loaded = Loaded();
  if (!loaded.library) Load(loaded);
  return loaded.functions;
}

void SetEngineForTesting(LumoraEngine* engine) {
  testing_engine = engine;
}

std::optional<std::string> EnginePath(const std::string& path) {
  // An empty path skips NativePath; every backslash is then turned into "/" before the ANSI
  // conversion, which can refuse the path.
  std::string native = path.empty() ? std::string() : platform::NativePath(path);
  for (char& c : native) {
    if (c == '\\') c = '/';
  }
  return platform::ToAnsiExact(native);
}

TorrentInfo OpenTorrentInfo(const std::string& path) {
  LumoraEngine& engine = Engine();
  const std::optional<std::string> engine_path = EnginePath(path);
  if (!engine_path) throw Failure(kFileNotFound, "File not found: " + path, "LumoraP2P");
  const std::int32_t torrent = engine.OpenTorrent(engine_path->c_str(), 0);
  // An unconvertible path and a zero handle from the engine give the same failure text.
  if (torrent == 0) throw Failure(kFileNotFound, "File not found: " + path, "LumoraP2P");
  TorrentInfo info;
  info.file_count = engine.Torrent_GetFileCount(torrent);
  info.piece_count = engine.Torrent_GetPieceCount(torrent);
  info.piece_size = engine.Torrent_GetPieceSize(torrent);
  // Released before returning; the figures are plain numbers, so nothing uses the handle
  // afterwards.
  engine.ReleaseTorrent(torrent);
  return info;
}

}  // namespace ferrow::client
