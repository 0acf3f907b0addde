#include "client/tasks/sync_list.h"

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client/folders/file_helpers.h"
#include "client/folders/listed_folders.h"
#include "client/link/async_http.h"
#include "client/link/command_channel.h"
#include "client/link/server_url.h"
#include "client/p2p/p2p.h"
#include "client/runtime/globals.h"
#include "client/tasks/task_list_me.h"
#include "common/app_helpers.h"
#include "common/error_log.h"
#include "common/failure.h"
#include "common/ini_mod.h"
#include "common/path_authority.h"
#include "common/text_file.h"
#include "common/text_helpers.h"
#include "platform/content_hash.h"
#include "platform/file_write.h"
#include "platform/text.h"
#include "protocol/sha256_hex.h"

namespace ferrow::client {
namespace {

std::string SyncListFile() {
  return AppPath() + "\\SyncTemp\\SyncList.ini";
}

// The SHA-256 of each game's torrent and index, as the last sync list taken gives them
// (keyed channel only; upper case).
struct GameHashes {
  std::string torrent;
  std::string index;
};
std::map<std::int32_t, GameHashes>& Vouched() {
  static std::map<std::int32_t, GameHashes> hashes;
  return hashes;
}

// The SHA-256 of a file's bytes in upper-case hexadecimal; empty when it cannot be read.
std::string FileSha256(const std::string& file) {
  std::vector<std::uint8_t> bytes;
  if (!ReadFileBytes(file, bytes)) return {};
  platform::Sha256 hash;
  hash.Update(bytes.data(), bytes.size());
  return platform::UpperCase(hash.FinishHex());
}

// With the channel key: true when the fetched list is the one the "downlist" vouched for;
// otherwise the file is dropped with a record.
bool ListVouched(const std::string& file, const std::string& list_hash) {
  if (!ChannelKeyed()) return true;
  std::string reason;
  if (!protocol::IsSha256Hex(list_hash)) {
    reason = "the keyed \"downlist\" gave no SHA-256 of it";
  } else if (const std::string actual = FileSha256(file);
             actual != platform::UpperCase(list_hash)) {
    reason = "its SHA-256 " + actual + " is not the " + platform::UpperCase(list_hash) +
             " the keyed \"downlist\" gave";
  }
  if (reason.empty()) return true;
  DelFile(file);
  WriteErrorLog("DownList", 0, "SyncList.ini refused, no task added: " + reason);
  return false;
}

// Takes the [HASHES] section of a vouched list: "id=<torrent hex>,<index hex>".
void TakeHashes(const std::string& file) {
  auto& vouched = Vouched();
  vouched.clear();
  std::vector<std::string> keys, values;
  if (!ReadIniSection(file, "HASHES", keys, values)) return;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::vector<std::string> pair = SplitText(values[i], ",");
    if (pair.size() != 2 || !protocol::IsSha256Hex(pair[0]) || !protocol::IsSha256Hex(pair[1]))
      continue;
    vouched[TextToInt32(keys[i])] = {platform::UpperCase(pair[0]), platform::UpperCase(pair[1])};
  }
}

// The drive letter of every game folder: the last character of DRIVESET.
std::string DriveOf(const std::string& drive_set) {
  return drive_set.empty() ? std::string() : drive_set.substr(drive_set.size() - 1);
}

// The folder a [LIST] entry's path names on this PC: its drive letter replaced.
std::string ListedPath(const std::string& drive, const std::string& path_field) {
  return drive + path_field.substr(path_field.empty() ? 0 : 1);
}

// The list as fetched is decoded once (a byte-order mark decides; without one the ANSI
// code page, as the profile functions read such a file) and kept as UTF-16LE with a mark,
// which the profile functions read character for character on every PC, whatever its code
// page. A list that does not decode completely is not kept: it adds no task and names no
// folder for "delgame".
bool KeepDecoded(const std::string& file) {
  std::vector<std::uint8_t> bytes;
  ReadFileBytes(file, bytes);
  const DecodedText decoded =
      DecodeTextFile(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                     TextEncoding::kAnsi);
  if (!decoded) {
    DelFile(file);
    WriteErrorLog("DownList", 0, "SyncList.ini refused: " + decoded.reason);
    return false;
  }
  const std::string kept = Utf16LeFileBytes(*decoded.text);
  if (!platform::WriteWholeFile(
          file, std::span(reinterpret_cast<const std::uint8_t*>(kept.data()), kept.size()))) {
    DelFile(file);
    WriteErrorLog("DownList", 0, "Write " + file + " Error!");
    return false;
  }
  return true;
}

void ReadSyncList(const std::string& list_hash) {
  const std::string file = SyncListFile();
  if (!HttpFetcher().DownFile(ServerFileUrl("SyncList.ini"), file, protocol::kSyncListFetch)) {
    WriteErrorLog("DownList", 0, HttpFetcher().ErrorInfo());
    return;
  }
  if (!ListVouched(file, list_hash) || !KeepDecoded(file)) return;
  if (ChannelKeyed()) TakeHashes(file);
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

  const std::string drive = DriveOf(drive_set);
  std::vector<std::string> listed;  // recorded once the whole list is read
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::int32_t id = TextToInt32(keys[i]);
    if (id <= 0) continue;
    const std::vector<std::string> fields = SplitText(values[i], "|");
    if (fields.size() < 5) Raise(kOutOfRange, "DownList");  // ends the retrieval here
    if (!FileExists(drive + ":\\")) {
      TraceLog("DownList", "!!!下载游戏表单成功!!!但是 待同步的游戏盘符不存在:" + drive_set +
                               " 游戏id:" + std::to_string(id));
      continue;
    }
    const std::string listed_path = ListedPath(drive, fields[4]);
    const GameFolderCheck game_path = CheckGameFolder(listed_path);
    if (!game_path) {
      WriteErrorLog(
          "DownList", 0,
          "Game " + std::to_string(id) + " skipped: " + listed_path + ": " + game_path.reason);
      continue;
    }
    listed.push_back(*game_path.folder);
    if (TaskList().Exists(id)) continue;
    TaskList().Additem(id, 0, 0, fields[0], fields[1], fields[2], fields[3], *game_path.folder,
                       drive_set, del_first);
  }
  RecordListedFolders(listed);
  TraceLog("DownList",
           "下载游戏表单成功! 准备更新任务数量: " + std::to_string(TaskList().ListCount()));
}

}  // namespace

bool VouchedFile(std::int32_t id, bool index, const std::string& file, std::string& reason) {
  if (!ChannelKeyed()) return true;
  const auto found = Vouched().find(id);
  if (found == Vouched().end()) {
    reason = "the sync list gives no SHA-256 of it";
    return false;
  }
  const std::string& wanted = index ? found->second.index : found->second.torrent;
  const std::string actual = FileSha256(file);
  if (actual == wanted) return true;
  reason = "its SHA-256 " + actual + " is not the " + wanted + " the sync list gives";
  return false;
}

void DownList(const std::string& list_hash) {
  if (CommandBusy) return;
  CommandBusy = true;
  TraceLog("DownList", "准备下载游戏表单!");
  try {
    ReadSyncList(list_hash);
  } catch (...) {
    // A malformed entry or a value beyond its integer ends the retrieval; the tasks added
    // before it stay.
  }
  CommandBusy = false;
}

}  // namespace ferrow::client
