#include "client/tasks/sync_list.h"

#include <string>
#include <vector>

#include "client/link/async_http.h"
#include "client/link/server_url.h"
#include "client/p2p/p2p.h"
#include "client/runtime/globals.h"
#include "client/tasks/task_list_me.h"
#include "common/app_helpers.h"
#include "common/error_log.h"
#include "common/failure.h"
#include "common/ini_mod.h"
#include "common/text_helpers.h"
#include "platform/text.h"

namespace ferrow::client {
namespace {

// A game folder the client may sync and clean: "X:\" followed by at least one folder name,
// and no "." or ".." component (the path comes from the network).
bool IsGameFolder(const std::string& path) {
  if (path.size() < 4 || path[1] != ':' || path[2] != '\\') return false;
  bool named = false;
  for (const std::string& part : SplitText(path.substr(3), "\\")) {
    if (part == "." || part == "..") return false;
    if (!part.empty()) named = true;
  }
  return named;
}

void ReadSyncList() {
  const std::string file = AppPath() + "\\SyncTemp\\SyncList.ini";
  if (!HttpFetcher().DownFile(ServerFileUrl("SyncList.ini"), file, kSyncListFetch)) {
    WriteErrorLog("DownList", 0, HttpFetcher().ErrorInfo());
    return;
  }
  std::vector<std::string> keys, values;
  if (!ReadIniSection(file, "LIST", keys, values)) {
    WriteErrorLog("DownList", 0, "Open " + file + " Error!");
    return;
  }
  const std::string drive_set = ReadIni(file, "SYSTEM", "DRIVESET");
  All_MaxSpeed = TextToInt32(ReadIni(file, "SYSTEM", "MAXSPEED"));
  All_MaxTaskNu = TextToInt32(ReadIni(file, "SYSTEM", "MAXTASK"));
  if (All_MaxTaskNu == 0) All_MaxTaskNu = 1;
  ServerPeerPort = RoundToInt16(LeadingNumber(ReadIni(file, "SYSTEM", "PORT")));
  const bool del_first = platform::UpperCase(ReadIni(file, "SYSTEM", "DELFIRST")) == "TRUE";

  const std::int32_t speed = RoundToInt32(static_cast<double>(All_MaxSpeed) * 128);
  SetLocalLimit(-1, speed, speed);
  SetDownSpeed(speed);

  const std::string drive =
      drive_set.empty() ? std::string() : drive_set.substr(drive_set.size() - 1);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::int32_t id = TextToInt32(keys[i]);
    if (id <= 0 || TaskList().Exists(id)) continue;
    const std::vector<std::string> fields = SplitText(values[i], "|");
    if (fields.size() < 5) Raise(kOutOfRange, "DownList");  // ends the retrieval here
    if (!FileExists(drive + ":\\")) {
      TraceLog("DownList", "!!!下载游戏表单成功!!!但是 待同步的游戏盘符不存在:" + drive_set +
                               " 游戏id:" + std::to_string(id));
      continue;
    }
    const std::string game_path = drive + fields[4].substr(fields[4].empty() ? 0 : 1);
    if (!IsGameFolder(game_path)) {
      TraceLog("DownList",
               "skipped game " + std::to_string(id) + ": not a game folder: " + game_path);
      continue;
    }
    TaskList().Additem(id, 0, 0, fields[0], fields[1], fields[2], fields[3], game_path, drive_set,
                       del_first);
  }
  TraceLog("DownList",
           "下载游戏表单成功! 准备更新任务数量: " + std::to_string(TaskList().ListCount()));
}

}  // namespace

void DownList() {
  if (CommandBusy) return;
  CommandBusy = true;
  TraceLog("DownList", "准备下载游戏表单!");
  try {
    ReadSyncList();
  } catch (...) {
    // A malformed entry or a value beyond its integer ends the retrieval; the tasks added
    // before it stay.
  }
  CommandBusy = false;
}

}  // namespace ferrow::client
