// CSocketMaster: a non-blocking IPv4 socket object, datagram (UDP) or stream (TCP), that
// reports what happens to it through events.
//
// Notifications reach the object through the notification window of modSocketMaster, which
// calls WndProc; the object turns them into its events. Failures of the caller's own
// requests are raised to the caller as ferrow::Failure (number, description, source);
// failures met later, with a notification, set the state to Failed and raise the Error
// event instead. Everything runs on the event loop's thread; event handlers run inside
// WndProc and may call back into the object, but must not destroy it (drop it later).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/socket_api.h"

namespace ferrow::client {

enum SockState : std::int32_t {
  sckClosed = 0,
  sckOpen = 1,
  sckListening = 2,
  sckConnectionPending = 3,  // never entered
  sckResolvingHost = 4,
  sckHostResolved = 5,
  sckConnecting = 6,
  sckConnected = 7,
  sckClosing = 8,
  sckError = 9,
};

enum ProtocolConstants : std::int32_t {
  sckTCPProtocol = 0,
  sckUDPProtocol = 1,
};

// The variant type that selects an array of bytes in GetData / PeekData; the byte overloads
// below are that type, the text overloads every other.
inline constexpr std::int32_t kVbByteArray = 8209;

// Socket failures the object raises itself.
inline constexpr std::int32_t sckBadState = 40006;    // wrong protocol or connection state
inline constexpr std::int32_t sckInvalidArg = 40014;  // argument out of range
inline constexpr std::int32_t sckUnsupported = 40018;
inline constexpr std::int32_t sckInvalidOp = 40020;  // operation not allowed in this state

// Arguments of the Error event. Description and CancelDisplay may be written by the handler;
// the object ignores what it writes.
struct SocketErrorEvent {
  std::int16_t number = 0;
  std::string Description;
  std::int32_t sCode = 0;
  std::string Source;
  std::string HelpFile;
  std::int32_t HelpContext = 0;
  bool CancelDisplay = true;
};

class CSocketMaster {
 public:
  using Bytes = std::vector<std::uint8_t>;

  // The events, in the order of the original interface; unset handlers are skipped.
  struct Events {
    std::function<void()> CloseSck;
    std::function<void()> Connect;
    std::function<void(std::int32_t requestID)> ConnectionRequest;
    std::function<void(std::int32_t bytesTotal)> DataArrival;
    std::function<void(SocketErrorEvent&)> Error;
    std::function<void()> SendComplete;
    std::function<void(std::int32_t bytesSent, std::int32_t bytesRemaining)> SendProgress;
  };
  Events on;

  // Starts the socket library through InitiateProcesses (its failure is raised).
  CSocketMaster();
  CSocketMaster(const CSocketMaster&) = delete;
  CSocketMaster& operator=(const CSocketMaster&) = delete;
  // Cancels lookups, closes the socket unless the object only parks an accepted
  // connection, and calls FinalizeProcesses. Never raises.
  ~CSocketMaster();

  // --- Properties ---
  std::int32_t RemotePort() const { return mRemotePort; }
  // TCP only while Closed (40020); 0-65535 (40014). Sets the destination port too.
  void SetRemotePort(std::int64_t port);
  const std::string& RemoteHost() const { return mRemoteHost; }
  // TCP only while Closed (40020). Resolves at once: RemoteHostIP becomes the dotted
  // address or empty; only a successful resolution changes the destination address.
  void SetRemoteHost(const std::string& host);
  const std::string& RemoteHostIP() const { return mRemoteHostIP; }
  // The bound port when the system chose one, else the property.
  std::int32_t LocalPort() const;
  // Only while Closed (40020); 0-65535 (40014).
  void SetLocalPort(std::int64_t port);
  SockState State() const { return mState; }
  // The computer's host name; raises the failure with source "GetLocalHostName".
  std::string LocalHostName() const;
  // Connected: the local address of the connection; otherwise the first address of the
  // host name (raises with source "GetLocalIP").
  std::string LocalIP() const;
  std::int32_t BytesReceived() const { return mRecvCount > 0 ? mRecvCount : 0; }
  std::int32_t SocketHandle() const { return mSocketHandle; }
  std::string tag;
  std::int32_t Protocol() const { return mProtocol; }
  // Only while Closed (40020).
  void SetProtocol(std::int32_t protocol);

  // --- Methods ---
  std::int32_t GetDataCount() const { return mRecvCount; }
  void CloseSck();
  // Stream: resolve and connect; datagram: create and bind the socket (state Open).
  // Closed only (40020); a given port must lie in 1-65535 (40014).
  void Connect(std::optional<std::string> remote_host = std::nullopt,
               std::optional<std::int64_t> remote_port = std::nullopt);
  // Closed only (40020). Creates the socket and binds it to the port (missing: the
  // LocalPort property) on the address (missing or empty: any); state Open.
  void Bind(std::optional<std::int64_t> local_port = std::nullopt,
            std::optional<std::string> local_ip = std::nullopt);
  // An empty value sends nothing. Datagram: one datagram to the destination; failure 10035
  // is raised, any other failure raises the Error event. Stream: Connected only (40006).
  void SendData(const Bytes& data);
  // Text is sent as its bytes in the system's ANSI code page, without a terminator.
  void SendData(std::string_view text);
  // Nothing waiting: `data` and `maxLen` stay. Otherwise delivers the first maxLen bytes
  // (0, negative, missing or more than waiting: all, and *maxLen becomes that count).
  // GetData then empties the receive buffer; PeekData leaves it.
  void GetData(Bytes& data, std::int32_t* maxLen = nullptr);
  void GetData(std::string& data, std::int32_t* maxLen = nullptr);
  void PeekData(Bytes& data, std::int32_t* maxLen = nullptr);
  void PeekData(std::string& data, std::int32_t* maxLen = nullptr);
  // Closed or Open only (40020): binds if needed and listens with a backlog of 5.
  void Listen();
  // Closed only (40020): takes over an accepted connection (from a ConnectionRequest
  // handler); a socket owned by another object raises 40006.
  void Accept(std::int32_t requestID);

  // True while a notification of this object is being handled (its events run): the
  // object must then outlive the handler.
  bool InEvent() const { return mEventDepth > 0; }

  // Called by the notification dispatcher only.
  void WndProc(std::intptr_t hwnd, std::uint32_t uMsg, std::uintptr_t wParam, std::intptr_t lParam);

 private:
  struct HostAddress {
    std::uint32_t address = 0;
    std::string text;
    std::int32_t error = 0;
  };

  bool SocketExists();
  void ProcessOptions();
  bool BindInternal(std::optional<std::int64_t> local_port, std::optional<std::string> local_ip);
  static HostAddress GetIPFromHost(const std::string& host);
  void SendBufferedDataUDP();
  void SendBufferedData();
  std::int32_t RecvData();
  void Deliver(bool peek, Bytes& out, std::int32_t* maxLen);
  void PostSocket(std::uint32_t event, std::uint32_t error);
  void PostResolution(std::uint32_t lookup, std::uint32_t error);
  void AcceptConnection();
  std::optional<std::uint32_t> ResolveIfHostname(const std::string& host);
  void ConnectToIP(std::uint32_t address, std::int32_t error);
  void DestroySocket();
  void CancelAllResolutions();
  void GetLocalInfo();
  void GetRemoteInfo();
  void RaiseError(std::int32_t number, const std::string& source);

  std::int32_t mSocketHandle = platform::kNoSocket;
  SockState mState = sckClosed;
  std::string mRemoteHost;
  std::int32_t mRemotePort = 0;
  std::string mRemoteHostIP;
  std::uint16_t mDestPort = 0;     // network byte order
  std::uint32_t mDestAddress = 0;  // network byte order
  std::int32_t mLocalPort = 0;
  std::int32_t mBoundPort = 0;
  std::string mLocalIP;
  std::int32_t mProtocol = sckTCPProtocol;
  std::unique_ptr<platform::LookupBuffer> mLookupBuffer;
  std::int32_t mSendBufferSize = 0;
  std::int32_t mRecvBufferSize = 0;
  Bytes mSendBuffer;
  Bytes mRecvBuffer;
  std::int32_t mRecvCount = 0;
  bool mAcceptClass = false;
  std::set<std::uint32_t> mPendingLookups;
  std::int32_t mEventDepth = 0;
};

}  // namespace ferrow::client
