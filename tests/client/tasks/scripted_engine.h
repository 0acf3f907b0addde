// A scripted P2P engine for the tests of the task pipeline: failed, stalled, refused or
// instantly complete downloaders cannot be had from a real engine on demand. It keeps every
// downloader it created, with the root folder it was given, so that a test can tell whose
// downloader a task holds.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "client/p2p/lumora_engine.h"

namespace ferrow::testing {

class ScriptedEngine {
 public:
  enum class Mode { kCheckOnly, kNewFolder, kFull, kBlock };

  struct Downloader {
    std::int32_t state = 3;  // engine state, as GetDownState reads it
    std::int32_t speed = 0;  // bytes per second
    std::string error;
    std::string root;  // the root folder name it was created with
    Mode mode = Mode::kNewFolder;
    bool resumed = false;
    bool released = false;
  };

  // Installs itself as the client's engine for its lifetime (one at a time).
  ScriptedEngine() {
    current_ = this;
    client::SetEngineForTesting(&functions_);
  }
  ~ScriptedEngine() {
    client::SetEngineForTesting(nullptr);
    current_ = nullptr;
  }
  ScriptedEngine(const ScriptedEngine&) = delete;
  ScriptedEngine& operator=(const ScriptedEngine&) = delete;

  // Every downloader by handle, those released included.
  std::map<std::int32_t, Downloader> downloaders;
  // The state a new downloader starts in; 0 refuses the creation (handle 0).
  std::function<std::int32_t(Mode)> initial_state = [](Mode mode) {
    return mode == Mode::kNewFolder ? 3 : 1;
  };
  // The figures LP2P_OpenTorrent gives, and a hook run when a torrent is opened (the fast
  // check opens it first thing).
  std::int32_t file_count = 1, piece_count = 1, piece_size = 16384;
  std::function<void()> on_open_torrent;
  // Run whenever the state of a downloader is read (GetDownState), before it is answered.
  std::function<void(std::int32_t handle)> on_state_read;
  // Run by LP2P_Downloader_RemoveAllTracker (it may throw, as a failing engine call).
  std::function<void(std::int32_t handle)> on_remove_trackers;

  // The last engine-wide limits set (bytes per second; local flag and KB/s); -2: never set.
  std::int32_t download_limit = -2;
  std::int32_t local_flag = -2, local_download = -2, local_upload = -2;

  // Puts a downloader in place with the given handle (one created before the test began).
  void Add(std::int32_t handle, Downloader downloader) { downloaders[handle] = downloader; }
  // Handles of the downloaders not released.
  std::map<std::int32_t, Downloader> Live() const {
    std::map<std::int32_t, Downloader> live;
    for (const auto& [handle, d] : downloaders) {
      if (!d.released) live.emplace(handle, d);
    }
    return live;
  }

 private:
  static Downloader& Of(std::int32_t handle) { return current_->downloaders[handle]; }

  static client::LumoraEngine Functions() {
    client::LumoraEngine e;
    e.SetDownloadSpeedLimit = [](int32_t bytes) {
      current_->download_limit = bytes;
      return 1;
    };
    e.SetLocalNetworkLimit = [](int32_t flag, int32_t down, int32_t up) {
      current_->local_flag = flag;
      current_->local_download = down;
      current_->local_upload = up;
      return 1;
    };
    e.OpenTorrent = [](const char*, int32_t) {
      if (current_->on_open_torrent) current_->on_open_torrent();
      return 1;
    };
    e.Torrent_GetFileCount = [](int32_t) { return current_->file_count; };
    e.Torrent_GetPieceCount = [](int32_t) { return current_->piece_count; };
    e.Torrent_GetPieceSize = [](int32_t) { return current_->piece_size; };
    e.ReleaseTorrent = [](int32_t) {};
    e.Downloader_Initialize = [](const char*, const char*, const char*, int32_t, int32_t a5,
                                 int32_t a6, int32_t, const char* root, int32_t, int32_t a10,
                                 const int32_t*, int32_t, const int32_t*, int32_t,
                                 int32_t a15) -> int32_t {
      const Mode mode = a6 == -1    ? Mode::kCheckOnly
                        : a5 == -1  ? Mode::kFull
                        : a15 == -1 ? Mode::kBlock
                        : a10 == -1 ? Mode::kNewFolder
                                    : Mode::kCheckOnly;
      const std::int32_t state = current_->initial_state(mode);
      if (state == 0) return 0;
      const std::int32_t handle = current_->next_handle_++;
      Downloader d;
      d.state = state;
      d.root = root;
      d.mode = mode;
      current_->downloaders[handle] = d;
      return handle;
    };
    e.Downloader_RemoveAllTracker = [](int32_t h) {
      if (current_->on_remove_trackers) current_->on_remove_trackers(h);
      return 1;
    };
    e.Downloader_AddPeerSource = [](int32_t, const char*, int32_t) { return 1; };
    e.Downloader_Resume = [](int32_t h) {
      Of(h).resumed = true;
      return 1;
    };
    e.Downloader_Release = [](int32_t h, int32_t) {
      Of(h).released = true;
      return 1;
    };
    e.GetDownloaderInfo = [](int32_t h, void* record) {
      if (current_->on_state_read) current_->on_state_read(h);
      const std::int32_t state = Of(h).released ? 0 : Of(h).state;
      std::memcpy(record, &state, sizeof state);
      return 1;
    };
    e.Downloader_GetState = [](int32_t h) { return Of(h).state; };
    e.Downloader_GetDownloadSpeed = [](int32_t h) { return Of(h).speed; };
    e.Downloader_GetProgress = [](int32_t) { return 42.5f; };
    e.Downloader_GetTotalWanted = [](int32_t) { return std::int64_t{100} << 20; };
    e.Downloader_GetTotalWantedDone = [](int32_t) { return std::int64_t{42} << 20; };
    e.Downloader_GetPeerNums = [](int32_t, int32_t* a, int32_t* b, int32_t* c, int32_t* d,
                                  int32_t* f, int32_t* g) {
      *a = 3, *b = 0, *c = 12, *d = *f = *g = 0;
      return 1;
    };
    e.Downloader_GetLastError = [](int32_t h, char* buffer, int32_t* length) {
      const std::string& text = Of(h).error;
      std::snprintf(buffer, static_cast<std::size_t>(*length), "%s", text.c_str());
      *length = static_cast<int32_t>(text.size());
      return 1;
    };
    e.Downloader_GetFileCount = [](int32_t) { return 2; };
    e.Downloader_GetFileProgress = [](int32_t, int32_t i) { return i == 0 ? 1.0f : 0.455f; };
    e.Downloader_GetFilePathName = [](int32_t, int32_t i, uint16_t* buffer, int32_t* length,
                                      int32_t) {
      const std::u16string path = i == 0 ? u"Game\\done.dat" : u"Game\\data\\a.dat";
      std::memcpy(buffer, path.c_str(), (path.size() + 1) * 2);
      *length = static_cast<int32_t>(path.size() + 1);
      return 1;
    };
    return e;
  }

  static inline ScriptedEngine* current_ = nullptr;
  client::LumoraEngine functions_ = Functions();
  std::int32_t next_handle_ = 1001;
};

}  // namespace ferrow::testing
