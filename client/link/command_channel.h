// The command channel with the café server's main service: one UDP endpoint (local port
// 11442, server port 11441), the one send path of the program, the receive path and the
// dispatcher of the commands.
//
// Every datagram holds one text in the packet format of protocol/packet_codec.h; the first
// "|"-separated field is the command word, compared exactly. Replies go to the sender of
// the last command acted on (the socket takes each sender as its remote side); before the
// first one, to the server.
//
// The channel can delete folders, so a datagram is acted on only when its sender is the
// configured server (the host given to SockInit, resolved) or one of the addresses listed in
// CONFIG.INI, section "SYSTEM", key "TRUSTEDSENDERS" (comma-separated dotted addresses or
// host names). Anything else is dropped, and replies keep going to the last accepted sender.
// With a channel key (protocol/channel_auth.h) a datagram is taken only when its tag is right too,
// names one of this PC's addresses facing the trusted senders (or every PC) as recipient,
// and is newer than the last one taken from its sender ("ChannelStamps.dat" beside the
// program keeps the last stamps across restarts).
// Refused datagrams and failed commands are written to the error log at most once a minute
// per sender, with a count (refusal_records.h), so that a flood cannot rotate older records
// away.
//
// "delgame" deletes only a game folder (CheckGameFolder); without the channel key only one
// the server has listed in a sync list (client/folders/listed_folders.h).
#pragma once

#include <cstdint>
#include <string>

namespace ferrow::client {

class CSocketMaster;

inline constexpr std::int32_t kChannelLocalPort = 11442;
inline constexpr std::int32_t kChannelServerPort = 11441;

// Creates the endpoint anew: drops the current one (its socket is closed before the new
// bind; the object itself lives on until none of its events runs), aims the new one at
// `host` and the server port, reads the trusted senders and binds the local port. True when
// the endpoint was created and bound; false on any failure, with nothing logged.
bool SockInit(const std::string& host);

// Sends one text as one datagram. Never fails to the caller: a failure is logged as
// "SockSend" and the endpoint is re-created with ServerIP; the text is lost.
void SockSend(const std::string& text);

// Takes the waiting datagram and decodes it; `text` is empty when there is none or it is not
// a valid packet. A failure is logged as "SockGet" and re-creates the endpoint.
void SockGet(std::string& text);

// The endpoint's DataArrival handler: checks the sender, then (unless CommandBusy) reads the
// datagram and runs its command. Failures are logged as "Sock_DataArrival" with
// " sCom=" and the command word, summarised per sender (refusal_records.h); nothing leaves
// the handler.
void Sock_DataArrival(std::int32_t bytesTotal);

// What a command does beyond reading its text: the program forwards to the pipeline, the
// socket and the folder-deletion library; a recording stand-in can take their place.
class CommandOperations {
 public:
  virtual ~CommandOperations() = default;
  virtual void Send(const std::string& text) = 0;  // SockSend
  // `list_hash`: the SHA-256 of the sync list the keyed "downlist" vouched for (hex), or
  // empty.
  virtual void DownList(const std::string& list_hash) = 0;
  virtual void GetTaskState() = 0;
  virtual void GetNowTaskState() = 0;
  virtual void GetClientState(const std::string& request) = 0;
  virtual void StopTask(const std::string& request) = 0;  // GuiStopTask
  // The engine's download limit in bytes per second (0: none).
  virtual void SetSpeedLimit(std::int32_t bytes_per_second) = 0;
  // Deletes a game folder that passed the checks of "delgame" (canonical text).
  virtual void DeleteGameFolder(const std::string& folder) = 0;
};

// Runs the command of one decoded datagram: the first "|"-separated field picks it, an
// unknown word does nothing. Failures are raised (Failure) to the caller.
void RunCommand(const std::string& text, CommandOperations& operations);

// True when the channel has a key (CONFIG.INI's CHANNELKEY as the last SockInit read it):
// then the server vouches for every file a sync acts on (see sync_list.h).
bool ChannelKeyed();

// Drops the endpoint and forgets the refused senders (shutdown).
void DropSock();

// The endpoint, or null before the first SockInit.
CSocketMaster* Sock();

// Ports used by the next SockInit. Tests only: the program keeps 11442 and 11441.
void SetChannelPortsForTesting(std::int32_t local_port, std::int32_t server_port);

}  // namespace ferrow::client
