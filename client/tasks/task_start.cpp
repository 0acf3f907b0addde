#include "client/tasks/task_start.h"

#include <string>
#include <string_view>
#include <vector>

#include "client/folders/file_helpers.h"
#include "client/folders/game_index.h"
#include "client/link/async_http.h"
#include "client/link/command_channel.h"
#include "client/link/host_lookup.h"
#include "client/link/server_url.h"
#include "client/p2p/fast_scan.h"
#include "client/p2p/p2p.h"
#include "client/runtime/globals.h"
#include "client/tasks/pipeline_wait.h"
#include "client/tasks/sync_list.h"
#include "client/tasks/task_completion.h"
#include "client/tasks/task_list_me.h"
#include "common/app_helpers.h"
#include "common/error_log.h"
#include "common/failure.h"
#include "common/path_authority.h"
#include "common/text_helpers.h"
#include "platform/socket_api.h"

namespace ferrow::client {
namespace {

// The task being started, and what it has become so far.
struct Start {
  std::int32_t position = 0;
  std::int32_t id = 0;
  std::string game_path;
  bool del_first = false;
  std::int32_t handle = 0;
  bool counted = false;  // ActiveTaskNu includes it
};

// After a wait, in which commands may have stopped any task: finds the task again by its id.
// It must still be the first waiting task, right behind the running ones (a stopped running
// task moves it up by one). False when it is gone or not there: the start ends quietly and
// a task still waiting is taken up by a later pass.
bool FindAgain(Start& s) {
  s.position = TaskList().FindID(s.id);
  return s.position != 0 && s.position == ActiveTaskNu + 1;
}

// The task cannot start: it leaves the list and the main service hears of it.
void StartFailure(Start& s, const std::string& text) {
  WriteErrorLog("CheckStart", 0, text);
  if (!FindAgain(s)) return;  // stopped meanwhile: nothing left to remove
  const std::string drive_set = TaskList().List(s.position, kTaskDriveSet).AsText();
  TaskList().ListDel(s.position);
  SockSend("taskremove|" + drive_set + "|" + std::to_string(s.id));
  PipelineWait(3000);
}

std::string TempPath(std::int32_t id, const char* extension) {
  return AppPath() + "\\SyncTemp\\" + std::to_string(id) + extension;
}

// Fetches the game's torrent or index; with the channel key it must be the file the sync
// list vouched for, or the task ends before anything is created or deleted.
bool Fetch(Start& s, const char* extension, const protocol::FetchLimits& limits) {
  const std::string name = std::to_string(s.id) + extension;
  const std::string file = TempPath(s.id, extension);
  if (!HttpFetcher().DownFile(ServerFileUrl(name), file, limits)) {
    StartFailure(s, "download " + name + " Error! ErrorCode:" + HttpFetcher().ErrorInfo());
    return false;
  }
  std::string reason;
  if (VouchedFile(s.id, std::string_view(extension) == ".idx", file, reason)) return true;
  DelFile(file);
  StartFailure(s, name + " refused: " + reason);
  return false;
}

// Records the downloader at the task's position and counts the task as running. State and
// handle are written first, so a task is never counted without its downloader. Should the
// task no longer be the first waiting one, the new downloader is released instead: false.
bool Count(Start& s, std::int16_t state) {
  if (!FindAgain(s)) {
    ReleaseDown(s.handle);
    return false;
  }
  TaskList().ListSet(s.position, kTaskState, state);
  TaskList().ListSet(s.position, kTaskHwn, s.handle);
  ++ActiveTaskNu;
  s.counted = true;
  return true;
}

// Waits until the engine has checked the local files. False when the task left the list
// meanwhile (stopped, or completed by the completion check run inside the wait): its
// downloader is then gone and must not be touched again.
bool CheckWait(const Start& s) {
  while (TextToInt32(GetDownState(s.handle)) <= 2) {
    PipelineWait(2000);
    if (!TaskList().Exists(s.id)) return false;
    CheckOver();
    const std::int32_t position = TaskList().FindID(s.id);
    if (position == 0 || TaskList().List(position, kTaskHwn).AsInt32() != s.handle) return false;
  }
  return true;
}

// The game folder is asked again where an operation on it begins: a link or junction may
// have been put in its place since the sync list named it.
bool GameFolderSafe(Start& s) {
  const GameFolderCheck check = CheckGameFolder(s.game_path);
  if (check) return true;
  StartFailure(s, "Game folder refused: " + s.game_path + ": " + check.reason);
  return false;
}

// The engine is given the game folder in the ANSI code page: a folder it cannot be given
// exactly (a name outside the code page, or a look-alike such as a full-width "＼") is
// refused before anything is fetched or made on disk.
bool EngineCanName(Start& s) {
  if (EngineFolderOf(s.game_path)) return true;
  StartFailure(s, "Game folder refused: " + s.game_path +
                      ": the system's ANSI code page cannot hold its name exactly");
  return false;
}

// The server's address is looked up at every start, so that a host-name SERVERIP follows
// the café's name service; the engine takes dotted addresses only. Without an address the
// download goes on with the café's PCs as its only peers, and the record says why.
void PointAtServer(std::int32_t handle) {
  RemoveTrackers(handle);
  const HostLookup server = LookUpHost(ServerIP);
  if (!server.address) {
    WriteErrorLog("CheckStart", server.error,
                  "SERVERIP " + ServerIP + " could not be resolved (" + server.reason +
                      "): the download has no server peer");
    return;
  }
  AddPeer(handle, platform::FormatIPv4(*server.address), ServerPeerPort);
}

// Counts the task, waits while the engine checks its folder (the verify notice is sent
// meanwhile), then points the downloader at the server and lets it transfer. False when the
// task left the list during the check.
bool CheckAndResume(Start& s, std::int16_t state, const std::string& trace) {
  if (!Count(s, state)) return false;
  ScanTaskId = s.id;
  TraceLog("CheckStart", trace);
  if (!CheckWait(s)) return false;
  ScanTaskId = 0;
  PointAtServer(s.handle);
  ResumeDown(s.handle);
  return true;
}

void Run(Start& s) {
  TaskListMe& tasks = TaskList();
  s.position = ActiveTaskNu + 1;
  s.id = tasks.List(s.position, kTaskId).AsInt32();
  s.game_path = tasks.List(s.position, kTaskGamePath).AsText();
  s.del_first = tasks.List(s.position, kTaskDelFirst).AsBool();
  const std::string id_text = std::to_string(s.id);
  if (!EngineCanName(s)) return;

  SockSend("gettorrent|" + id_text);
  DelTaskTemp(s.id);
  PipelineWait(3000);
  if (!FindAgain(s)) return;
  if (!Fetch(s, ".torrent", protocol::kTorrentFetch) || !FindAgain(s)) return;
  if (!Fetch(s, ".idx", protocol::kIndexFetch) || !FindAgain(s)) return;

  if (!GameFolderSafe(s)) return;
  if (s.del_first) {
    DropGameIndex(s.game_path);
    const bool deleted = DelFolder(s.game_path, &PipelineWait);
    TraceLog("CheckStart",
             "First DelFolder :" + s.game_path + "   " + (deleted ? "True" : "False"));
  }
  if (!FindAgain(s) || !GameFolderSafe(s)) return;
  if (const std::int32_t w = WatchList().FindID(s.id); w > 0) WatchList().ListDel(w);

  const std::string torrent = TempPath(s.id, ".torrent");
  const std::string open_error = "Open " + torrent + " Error!";
  if (!FileExists(s.game_path)) {
    CreateFolderTree(s.game_path);
    s.handle = CreateNewDown(torrent, s.game_path);
    if (s.handle == 0) return StartFailure(s, open_error);
    if (!Count(s, 1)) return;
    PointAtServer(s.handle);
    TraceLog("CheckStart", "开始全新下载 ID:" + id_text);
  } else {
    std::vector<std::uint8_t> map;
    const std::int32_t scanned = FastSCan(torrent, map, s.game_path, s.id);
    if (!FindAgain(s)) return;  // the fast check handles events
    if (scanned == 0) {
      s.handle = CreateFullDown(torrent, s.game_path);
      if (s.handle == 0) return StartFailure(s, open_error);
      if (!CheckAndResume(s, 1, "快速校验失败,准备全新下载 ID:" + id_text)) return;
      TraceLog("CheckStart", "快速校验失败,开始全新下载 ID:" + id_text + " 任务状态:" +
                                 GetDownState(s.handle) + " 错误信息:" + GetErrorText(s.handle));
    } else {
      std::vector<std::int32_t> pieces;
      for (std::size_t i = 0; i < map.size(); ++i) {
        if (map[i] == 0) pieces.push_back(static_cast<std::int32_t>(i));
      }
      s.handle = pieces.empty() ? CreateCheckDown(torrent, s.game_path)
                                : CreateBlockDown(torrent, s.game_path, pieces);
      if (s.handle == 0) return StartFailure(s, open_error);
      if (!CheckAndResume(s, 2, "开始快速校验,准备分块下载 ID:" + id_text)) return;
      TraceLog("CheckStart", "快速校验完成,开始分块下载 ID:" + id_text);
    }
  }
  TraceLog("CheckStart", "开始下载新任务 : " + id_text);
}

// After an unexpected failure: a task that was counted as running is taken out completely
// (downloader released, uncounted, "taskremove|"), so that the running tasks stay at the
// front of the list with their downloaders. A task not yet counted only leaves a record.
void Abandon(const Start& s) {
  if (!s.counted) return;
  const std::int32_t position = TaskList().FindID(s.id);
  if (position == 0 || TaskList().List(position, kTaskHwn).AsInt32() != s.handle) return;
  std::int32_t handle = s.handle;
  ReleaseDown(handle);
  --ActiveTaskNu;
  const std::string drive_set = TaskList().List(position, kTaskDriveSet).AsText();
  TaskList().ListDel(position);
  DelTaskTemp(s.id);
  SockSend("taskremove|" + drive_set + "|" + std::to_string(s.id));
}

}  // namespace

void CheckStart() {
  if (WatchdogBusy) return;
  if (ActiveTaskNu < 0) ActiveTaskNu = 0;
  const std::int32_t count = TaskList().ListCount();
  if (ActiveTaskNu >= count || ActiveTaskNu >= All_MaxTaskNu) return;
  TraceLog("CheckStart", "检测是否有新任务需要下载,当前总任务:" + std::to_string(count) +
                             "  ,活动任务:" + std::to_string(ActiveTaskNu));
  Start start;
  try {
    Run(start);
  } catch (...) {
    const FailureInfo failure = CurrentFailure();
    WriteErrorLog("CheckStart", failure.number, failure.description);
    try {
      Abandon(start);
    } catch (...) {
    }
  }
  ScanTaskId = 0;
}

}  // namespace ferrow::client
