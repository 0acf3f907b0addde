#include "client/link/command_channel.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "client/folders/listed_folders.h"
#include "client/link/c_socket_master.h"
#include "client/link/channel_stamps.h"
#include "client/link/host_lookup.h"
#include "client/link/refusal_records.h"
#include "client/p2p/p2p.h"
#include "client/runtime/globals.h"
#include "client/runtime/now_seconds.h"
#include "client/tasks/status_reports.h"
#include "client/tasks/sync_list.h"
#include "client/tasks/task_list_me.h"
#include "common/app_helpers.h"
#include "common/error_log.h"
#include "common/failure.h"
#include "common/ini_mod.h"
#include "common/path_authority.h"
#include "common/text_helpers.h"
#include "platform/access.h"
#include "platform/config.h"
#include "platform/dynlib.h"
#include "platform/event_loop.h"
#include "platform/fs.h"
#include "platform/socket_api.h"
#include "platform/text.h"
#include "protocol/channel_auth.h"
#include "protocol/packet_codec.h"

namespace ferrow::client {
namespace {

constexpr std::int32_t kObjectNotSet = 91;  // "Object variable or With block variable not set"
constexpr std::int32_t kNoEntryPoint = 453;

struct Channel {
  std::unique_ptr<CSocketMaster> sock;
  // Objects replaced while one of their events ran; dropped once none runs.
  std::vector<std::unique_ptr<CSocketMaster>> retired;
  bool reap_posted = false;
  std::int32_t local_port = kChannelLocalPort;
  std::int32_t server_port = kChannelServerPort;
  std::set<std::uint32_t> trusted;
  // Where replies go when a datagram is refused: the last accepted sender, else the server.
  std::string reply_ip;
  std::int32_t reply_port = 0;
  // The folder-deletion library by path, kept loaded: a deletion goes on inside it after
  // DeleteFolder returns.
  std::map<std::string, std::unique_ptr<platform::DynamicLibrary>> dravik;
  // The datagrams' authentication; kept while the key stays the same, so that a re-created
  // endpoint still refuses what it took before.
  protocol::ChannelAuth auth;
  std::string auth_key;
};

Channel& State() {
  static Channel channel;
  return channel;
}

void Reap() {
  auto& channel = State();
  channel.reap_posted = false;
  auto& retired = channel.retired;
  retired.erase(std::remove_if(retired.begin(), retired.end(),
                               [](const auto& sock) { return !sock->InEvent(); }),
                retired.end());
  if (!retired.empty()) {
    channel.reap_posted = true;
    platform::EventLoop::Current().Post(&Reap);
  }
}

// Closes the current endpoint's socket now and lets the object go once none of its events
// runs (SockInit may run inside the DataArrival event of the very object it replaces).
void Retire() {
  auto& channel = State();
  if (!channel.sock) return;
  std::unique_ptr<CSocketMaster> old = std::move(channel.sock);
  try {
    old->CloseSck();
  } catch (...) {
    // The object's destruction tries again.
  }
  if (!old->InEvent()) return;  // `old` is destroyed here
  channel.retired.push_back(std::move(old));
  if (!channel.reap_posted) {
    channel.reap_posted = true;
    platform::EventLoop::Current().Post(&Reap);
  }
}

std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// This PC's address as `remote` reaches it: the local side of a datagram socket aimed at
// it (nothing is sent). Nothing when the system has no route.
std::optional<std::uint32_t> AddressToward(std::uint32_t remote) {
  struct Socket {
    platform::SocketHandle handle = platform::OpenSocket(true);
    ~Socket() {
      if (handle != platform::kNoSocket) platform::CloseSocket(handle);
    }
  } probe;
  if (probe.handle == platform::kNoSocket) return std::nullopt;
  // Any port will do: a datagram socket's connect only picks the route.
  const std::uint8_t port_bytes[2] = {kChannelServerPort >> 8, kChannelServerPort & 0xFF};
  platform::SocketAddress target{remote, 0};
  std::memcpy(&target.port, port_bytes, 2);
  platform::SocketAddress local;
  if (platform::ConnectSocket(probe.handle, target) != 0 ||
      platform::LocalAddress(probe.handle, local) != 0 || local.address == 0) {
    return std::nullopt;
  }
  return local.address;
}

// The addresses the trusted senders reach this PC at: the recipients a keyed datagram may
// name.
std::set<std::uint32_t> OwnAddresses(const std::set<std::uint32_t>& trusted) {
  std::set<std::uint32_t> own;
  for (const std::uint32_t sender : trusted) {
    if (const auto address = AddressToward(sender)) own.insert(*address);
  }
  return own;
}

std::int64_t NowMicroseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The server's address and the optional list of further trusted senders.
std::set<std::uint32_t> TrustedSenders(const std::string& server_ip) {
  std::set<std::uint32_t> trusted;
  if (server_ip.empty() == false) {
    if (const auto address = platform::ParseIPv4(server_ip)) trusted.insert(*address);
  }
  const std::string list = ReadIni(AppPath() + "\\CONFIG.INI", "SYSTEM", "TRUSTEDSENDERS");
  for (const std::string& item : SplitText(list, ",")) {
    if (const auto address = LookUpHost(Trim(item)).address) trusted.insert(*address);
  }
  return trusted;
}

// The socket takes every sender as its remote side: back to the last accepted sender.
void AimBack(CSocketMaster& sock) {
  const auto& channel = State();
  sock.SetRemotePort(channel.reply_port);
  sock.SetRemoteHost(channel.reply_ip.empty() ? std::string("0.0.0.0") : channel.reply_ip);
}

// The sender of the datagram just taken becomes the one replies go to.
void TakeSenderAsReplyTarget(const CSocketMaster& sock) {
  auto& channel = State();
  channel.reply_ip = sock.RemoteHostIP();
  channel.reply_port = sock.RemotePort();
}

// True when the sender of the datagram just received may command the client. A refused
// datagram is discarded and the endpoint aimed back at the last accepted sender. With the
// channel key the sender counts only once its datagram's tag is checked (SockGet).
bool AcceptSender(CSocketMaster& sock) {
  auto& channel = State();
  const auto sender = platform::ParseIPv4(sock.RemoteHostIP());
  if (sender && channel.trusted.count(*sender) != 0) {
    if (!channel.auth.Keyed()) TakeSenderAsReplyTarget(sock);
    return true;
  }
  // The sender is read before the endpoint is aimed back, which makes it the remote side.
  const std::string ip = sock.RemoteHostIP();
  const std::string who = ip + ":" + std::to_string(sock.RemotePort());
  CSocketMaster::Bytes discarded;
  sock.GetData(discarded);
  AimBack(sock);
  NoteRefused(ip, 0, "Datagram from untrusted sender " + who + " dropped");
  return false;
}

void DelGame(const std::string& text, CommandOperations& operations) {
  const std::string path = GetField(text, 2, '|');
  const GameFolderCheck checked = CheckGameFolder(path);
  if (!checked) {
    throw Failure(kInvalidCall, "Refused to delete \"" + path + "\": " + checked.reason);
  }
  const std::string& target = *checked.folder;
  // Anyone on the café's network can forge the server's address: without the channel key,
  // only a game folder the server has listed may go (a file found in the folder proves
  // nothing: anyone who can write there can plant it).
  if (!State().auth.Keyed() && !IsListedGameFolder(target)) {
    throw Failure(kInvalidCall,
                  "Refused to delete \"" + path + "\": not a game folder of this client");
  }
  operations.DeleteGameFolder(target);
  TraceLog("delgame", target);
}

// Deletes a checked game folder through the folder-deletion library beside the program.
void DeleteThroughDravik(const std::string& target) {
  auto& channel = State();
  const std::string file_name = platform::LibraryFileName("Dravik");
  const std::string library_path = AppPath() + "\\" + file_name;
  auto& library = channel.dravik[library_path];
  if (!library) library = platform::DynamicLibrary::Open(library_path);
  if (!library) throw Failure(kFileNotFound, "File not found: " + file_name);
  using DeleteFolderFn = void(const char16_t* const*);
  auto* delete_folder = library->Function<DeleteFolderFn>("DeleteFolder");
  if (delete_folder == nullptr) {
    throw Failure(kNoEntryPoint, "Can't find DLL entry point DeleteFolder in " + file_name);
  }
  // The drive letter resolved here (Linux: through this program's drive table), so that the
  // library deletes exactly the folder checked.
  const std::u16string wide =
      platform::Utf8ToUtf16(platform::ProgramPath(platform::NativePath(target)));
  const char16_t* address = wide.c_str();
  delete_folder(&address);
}

void P2PInfo(const std::string& text, CommandOperations& operations) {
  All_MaxTaskNu = TextToInt32(GetField(text, 2, '|'));
  All_MaxSpeed = TextToInt32(GetField(text, 3, '|'));
  const std::int64_t speed = std::int64_t{All_MaxSpeed} * 128;
  if (speed > INT32_MAX || speed < INT32_MIN) Raise(kOverflow);
  operations.SetSpeedLimit(static_cast<std::int32_t>(speed));
  TraceLog("p2pinfo", "All_MaxTaskNu=" + std::to_string(All_MaxTaskNu) +
                          " All_MaxSpeed=" + std::to_string(All_MaxSpeed) +
                          " 剩余任务:" + std::to_string(TaskList().ListCount()) +
                          "  活动任务:" + std::to_string(ActiveTaskNu));
}

CSocketMaster& CurrentSock() {
  if (!State().sock) throw Failure(kObjectNotSet, "Object variable or With block variable not set");
  return *State().sock;
}

// The operations of the program.
class ProgramCommands final : public CommandOperations {
 public:
  void Send(const std::string& text) override { SockSend(text); }
  void DownList(const std::string& list_hash) override { client::DownList(list_hash); }
  void GetTaskState() override { client::GetTaskState(); }
  void GetNowTaskState() override { client::GetNowTaskState(); }
  void GetClientState(const std::string& request) override { client::GetClientState(request); }
  void StopTask(const std::string& request) override { GuiStopTask(request); }
  void SetSpeedLimit(std::int32_t bytes_per_second) override {
    SetLocalLimit(-1, bytes_per_second, bytes_per_second);
    SetDownSpeed(bytes_per_second);
  }
  void DeleteGameFolder(const std::string& folder) override { DeleteThroughDravik(folder); }
};

}  // namespace

void RunCommand(const std::string& text, CommandOperations& operations) {
  const std::string command = GetField(text, 1, '|');
  if (command == "downlist") {
    operations.Send("syncstate");
    operations.DownList(GetField(text, 2, '|'));
  } else if (command == "gettaskstate") {
    operations.GetTaskState();
  } else if (command == "gettasknu") {
    operations.Send("gettasknu|" + std::to_string(TaskList().ListCount()));
  } else if (command == "getnowtaskstate") {
    operations.GetNowTaskState();
  } else if (command == "stoptask") {
    operations.StopTask(text);
  } else if (command == "p2pinfo") {
    P2PInfo(text, operations);
  } else if (command == "getclientstate") {
    operations.GetClientState(text);
  } else if (command == "delgame") {
    DelGame(text, operations);
  }
}

bool SockInit(const std::string& host) {
  auto& channel = State();
  try {
    Retire();
    channel.sock = std::make_unique<CSocketMaster>();
    CSocketMaster& sock = *channel.sock;
    sock.on.DataArrival = &Sock_DataArrival;
    sock.SetProtocol(sckUDPProtocol);
    sock.SetRemotePort(channel.server_port);
    sock.SetRemoteHost(host);
    // Winsock resolves an empty name to this computer: without a configured server the
    // channel trusts only the listed senders, never whoever runs on this PC.
    channel.trusted = TrustedSenders(host.empty() ? std::string() : sock.RemoteHostIP());
    const std::string config = AppPath() + "\\CONFIG.INI";
    const std::string key = ReadIni(config, "SYSTEM", "CHANNELKEY");
    if (key != channel.auth_key) {
      channel.auth = protocol::ChannelAuth(
          key, protocol::ChannelSide::kPc,
          key.empty() ? nullptr
                      : std::make_unique<ChannelStamps>(AppPath() + "\\" + kChannelStampsName,
                                                        NowMicroseconds(),
                                                        protocol::kChannelStampWindowUs));
      channel.auth_key = key;
      // The key is a secret: café customers may read the programs' folder, not this file.
      if (!key.empty() && !platform::RestrictToAdministrators(config)) {
        WriteErrorLog("SockInit", 0, config + " holds the channel key but stays readable by all");
      }
    }
    channel.reply_ip = sock.RemoteHostIP();
    channel.reply_port = channel.server_port;
    sock.Bind(channel.local_port);
    return true;
  } catch (...) {
    // Most often the command port is taken (by another program, or a client left running):
    // the record tells the operator, and the program's start fails with it.
    const FailureInfo failure = CurrentFailure();
    WriteErrorLog("SockInit", failure.number,
                  failure.description + " (UDP port " + std::to_string(channel.local_port) + ")");
    return false;
  }
}

void SockSend(const std::string& text) {
  try {
    protocol::Bytes bytes = protocol::UTF8Encode(text);
    if (!protocol::CompressPacket(bytes)) return;
    CSocketMaster& sock = CurrentSock();
    State().auth.Seal(bytes, platform::ParseIPv4(sock.RemoteHostIP()).value_or(0));
    sock.SendData(bytes);
  } catch (...) {
    const FailureInfo failure = CurrentFailure();
    WriteErrorLog("SockSend", failure.number, failure.description);
    SockInit(ServerIP);
  }
}

void SockGet(std::string& text) {
  text.clear();
  try {
    protocol::Bytes bytes;
    std::int32_t max_len = 0;
    CSocketMaster& sock = CurrentSock();
    sock.GetData(bytes, &max_len);
    std::string reason;
    const std::uint32_t sender = platform::ParseIPv4(sock.RemoteHostIP()).value_or(0);
    // Asked anew for each datagram: the PC's address may change while it runs (DHCP).
    if (State().auth.Keyed()) State().auth.SetOwnAddresses(OwnAddresses(State().trusted));
    if (!State().auth.Open(bytes, sender, reason)) {
      const std::string ip = sock.RemoteHostIP();
      const std::string who = ip + ":" + std::to_string(sock.RemotePort());
      AimBack(sock);
      NoteRefused(ip, 0, "Datagram from " + who + " refused: " + reason);
      return;
    }
    if (State().auth.Keyed()) TakeSenderAsReplyTarget(sock);
    if (!protocol::UncompressPacket(bytes, protocol::kMaxDatagramPayload)) return;
    text = protocol::UTF8Decode(bytes);
  } catch (...) {
    const FailureInfo failure = CurrentFailure();
    WriteErrorLog("SockGet", failure.number, failure.description);
    SockInit(ServerIP);
    text.clear();
  }
}

void Sock_DataArrival(std::int32_t /*bytesTotal*/) {
  std::string command;
  std::string sender;
  try {
    if (!State().sock) return;
    sender = State().sock->RemoteHostIP();  // the datagram's sender, before anything answers
    if (!AcceptSender(*State().sock)) return;
    if (CommandBusy) {  // not taken; lost when the next datagram arrives
      if (State().auth.Keyed()) AimBack(*State().sock);
      return;
    }
    std::string text;
    SockGet(text);
    command = GetField(text, 1, '|');
    ProgramCommands operations;
    RunCommand(text, operations);
  } catch (...) {
    // A command refused (a "delgame" of a folder that is not this client's) or failed: as
    // often as a sender repeats it, so summarised like a refused datagram.
    const FailureInfo failure = CurrentFailure();
    NoteRefused(sender, failure.number, failure.description + " sCom=" + command);
  }
}

bool ChannelKeyed() {
  return State().auth.Keyed();
}

void DropSock() {
  Retire();
  ForgetRefusals();
  // The last stamps are in their file: the next SockInit reads them again.
  State().auth = protocol::ChannelAuth();
  State().auth_key.clear();
}

CSocketMaster* Sock() {
  return State().sock.get();
}

void SetChannelPortsForTesting(std::int32_t local_port, std::int32_t server_port) {
  State().local_port = local_port;
  State().server_port = server_port;
}

}  // namespace ferrow::client
