// The command channel given one datagram: unpacked and decoded as the channel does, then
// dispatched with the operations recorded instead of run. Each command word leads to its
// own operations only; "delgame" reaches the deletion only for a game folder the server
// listed, never for the application directory or one of its parents; "p2pinfo" sets the
// limit it was sent.
// Drive C: is a scratch folder: Ferrow\App is the application directory, Games\G1 and
// Ferrow\App\Games are recorded as listed by the server, Games\Planted holds the index a
// sync would leave but was never listed, Games\Link is a link to Games\G1. The first input byte
// chooses whether the rest is packed first (a well-formed datagram of that text) or taken as the
// datagram's bytes.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client/folders/listed_folders.h"
#include "client/link/command_channel.h"
#include "client/runtime/globals.h"
#include "common/app_helpers.h"
#include "common/path_authority.h"
#include "common/text_helpers.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "protocol/package_index.h"
#include "protocol/packet_codec.h"
#include "tests/fuzz/fuzz_support.h"

using namespace ferrow;
using namespace ferrow::client;
using namespace ferrow::protocol;
namespace fs = std::filesystem;

namespace {

struct Drive {
  std::string root;
  std::string app;
  Drive() {
    root = fuzz::ScratchFolder() + "/drive";
    app = root + "/Ferrow/App";
    for (const std::string& game : {root + "/Games/G1", app + "/Games", root + "/Games/Planted"}) {
      fs::create_directories(game);
      std::ofstream(game + "/LumoraPkg.idx") << "index";
    }
    fs::create_directory_symlink(root + "/Games/G1", root + "/Games/Link");
    platform::SetDriveDirectory('C', root);
    SetAppPathForTesting(platform::ProgramPath(app));
    RecordListedFolders({"C:\\Games\\G1", "C:\\Ferrow\\App\\Games"});
  }
};

class Recorder final : public CommandOperations {
 public:
  std::vector<std::string> done;
  std::string deleted;
  std::int32_t limit = -1;
  void Send(const std::string& text) override { done.push_back("send " + text); }
  void DownList(const std::string&) override { done.push_back("downlist"); }
  void GetTaskState() override { done.push_back("gettaskstate"); }
  void GetNowTaskState() override { done.push_back("getnowtaskstate"); }
  void GetClientState(const std::string&) override { done.push_back("getclientstate"); }
  void StopTask(const std::string&) override { done.push_back("stoptask"); }
  void SetSpeedLimit(std::int32_t bytes_per_second) override {
    done.push_back("limit");
    limit = bytes_per_second;
  }
  void DeleteGameFolder(const std::string& folder) override {
    done.push_back("delete");
    deleted = folder;
  }
};

std::string Upper(const std::string& text) {
  return platform::UpperCase(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Drive drive;
  if (size == 0) return 0;
  Bytes bytes(data + 1, data + size);
  if ((data[0] & 1) == 0) {
    bytes = UTF8Encode(std::string(bytes.begin(), bytes.end()));
    FUZZ_EXPECT(CompressPacket(bytes), "a small text was not packed");
  }
  // As SockGet takes a datagram.
  const std::string text = UncompressPacket(bytes, kMaxDatagramPayload) ? UTF8Decode(bytes) : "";

  Recorder recorder;
  bool failed = false;
  try {
    RunCommand(text, recorder);
  } catch (...) {
    failed = true;  // the channel logs it
  }
  const std::string command = GetField(text, 1, '|');
  const std::vector<std::string>& done = recorder.done;
  if (command == "downlist") {
    FUZZ_EXPECT((done == std::vector<std::string>{"send syncstate", "downlist"}), "downlist");
  } else if (command == "gettasknu") {
    FUZZ_EXPECT(done.size() == 1 && done[0].rfind("send gettasknu|", 0) == 0, "gettasknu");
  } else if (command == "gettaskstate" || command == "getnowtaskstate" || command == "stoptask" ||
             command == "getclientstate") {
    FUZZ_EXPECT(done == std::vector<std::string>{command}, command);
  } else if (command == "p2pinfo") {
    FUZZ_EXPECT(failed ? done.empty() : done == std::vector<std::string>{"limit"}, "p2pinfo");
    if (!failed) FUZZ_EXPECT(recorder.limit == All_MaxSpeed * 128, "p2pinfo set another limit");
  } else if (command == "delgame") {
    FUZZ_EXPECT(failed ? done.empty() : done == std::vector<std::string>{"delete"}, "delgame");
    if (!failed) {
      const GameFolderCheck checked = CheckGameFolder(GetField(text, 2, '|'));
      FUZZ_EXPECT(checked && *checked.folder == recorder.deleted, "deleted an unchecked folder");
      const std::string native = platform::NativePath(recorder.deleted);
      FUZZ_EXPECT((Upper(native) == Upper(drive.root + "/Games/G1") ||
                   Upper(native) == Upper(drive.app + "/Games")) &&
                      !fs::is_symlink(native),
                  "deleted a folder the server did not list");
      const std::string app = Upper(drive.app) + "/";
      FUZZ_EXPECT(app.rfind(Upper(native) + "/", 0) != 0,
                  "deleted the application directory or one of its parents");
    }
  } else {
    FUZZ_EXPECT(done.empty() && !failed, "an unknown command did something");
  }
  return 0;
}
