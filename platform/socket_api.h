// The system's socket calls (Winsock 2.2 on Windows, BSD sockets on Linux), IPv4 only.
//
// Every failure is reported as a Winsock error number on both sides: LastSocketError()
// returns it after a call that returned -1 (or kNoSocket), and on Linux errno values are
// mapped to the matching WSAE* numbers (EADDRINUSE -> 10048, EWOULDBLOCK -> 10035, ...), so
// that the texts of the socket layer are the same everywhere. Addresses and ports are in
// network byte order, as the system keeps them.
//
// Notifications: a NotificationWindow receives the socket notifications and host-lookup
// answers of the process. On Windows it is a real hidden "STATIC" window titled
// "SOCKET_WINDOW", notified with WSAAsyncSelect (message 0x8001) and WSAAsyncGetHostByName
// (message 0x8000), its procedure replaced by the owner's dispatcher. On Linux the thread's
// event loop watches the descriptors and a resolver thread answers lookups; both hand the
// dispatcher the same messages, with the Winsock re-enabling rules (a read notification
// comes again only after the next receive, an accept notification after the next accept).
// Everything but the resolver thread runs on the thread that owns the event loop.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ferrow::platform {

using SocketHandle = std::int32_t;
inline constexpr SocketHandle kNoSocket = -1;

// Winsock error numbers the layer itself refers to.
inline constexpr int kWsaWouldBlock = 10035;
inline constexpr int kWsaAddressNotAvailable = 10049;

// Network events of a notification (the low 16 bits of its lParam).
inline constexpr std::uint32_t kEventRead = 0x01;
inline constexpr std::uint32_t kEventWrite = 0x02;
inline constexpr std::uint32_t kEventAccept = 0x08;
inline constexpr std::uint32_t kEventConnect = 0x10;
inline constexpr std::uint32_t kEventClose = 0x20;

// Messages of the notification window.
inline constexpr std::uint32_t kLookupMessage = 0x8000;  // wParam lookup handle
inline constexpr std::uint32_t kSocketMessage = 0x8001;  // wParam socket handle

struct SocketAddress {
  std::uint32_t address = 0;  // network byte order
  std::uint16_t port = 0;     // network byte order
};

// Starts and stops the socket library (WSAStartup asking for 2.2 / WSACleanup). Startup
// returns 0 or the Winsock error number; Cleanup returns 0 or -1 (see LastSocketError).
int SocketsStartup();
int SocketsCleanup();

// The Winsock number of the calling thread's last failed call.
int LastSocketError();

// A new IPv4 socket: datagram (UDP) or stream (TCP). kNoSocket on failure.
SocketHandle OpenSocket(bool datagram);
// Closes the socket and forgets its notifications. 0, or -1 on failure.
int CloseSocket(SocketHandle socket);

// Binds the socket for this process alone: no other socket, of this process or another user's,
// may share or take its port (Windows: SO_EXCLUSIVEADDRUSE is set first; Linux: no socket is
// opened with SO_REUSEADDR or SO_REUSEPORT). A port that some socket holds fails with 10048
// (address in use; Windows may say 10013, access denied). 0, or -1 on failure.
int BindSocket(SocketHandle socket, SocketAddress local);
int LocalAddress(SocketHandle socket, SocketAddress& local);
int PeerAddress(SocketHandle socket, SocketAddress& peer);
int ListenSocket(SocketHandle socket, int backlog);
// A non-blocking connect reports 10035 (would block) and finishes with a connect
// notification, as Winsock does.
int ConnectSocket(SocketHandle socket, SocketAddress remote);
// The accepted socket, or kNoSocket. It keeps the listener's notification selection.
SocketHandle AcceptSocket(SocketHandle socket, SocketAddress& peer);

// Bytes sent or received, or -1 on failure. A datagram longer than `size` is cut.
int SendTo(SocketHandle socket, const std::uint8_t* data, int size, SocketAddress remote);
int Send(SocketHandle socket, const std::uint8_t* data, int size);
int ReceiveFrom(SocketHandle socket, std::uint8_t* data, int size, SocketAddress& sender);
int Receive(SocketHandle socket, std::uint8_t* data, int size);

// The number of bytes a receive would deliver now (FIONREAD). 0, or -1 on failure.
int PendingBytes(SocketHandle socket, std::uint32_t& count);

enum class SocketOption {
  kBroadcast,       // SO_BROADCAST, 0 or 1
  kMaxMessageSize,  // SO_MAX_MSG_SIZE: the largest datagram (65507 for UDP on Linux)
  kReceiveBuffer,   // SO_RCVBUF
  kSendBuffer,      // SO_SNDBUF
};
// 0, or -1 on failure.
int GetSocketOption(SocketHandle socket, SocketOption option, std::int32_t& value);
int SetSocketOption(SocketHandle socket, SocketOption option, std::int32_t value);

// inet_addr: the address of a dotted IPv4 text (also the short forms "0", "127.1"), or
// nothing when the text is not one.
std::optional<std::uint32_t> ParseIPv4(std::string_view text);
// Four decimal numbers joined by ".".
std::string FormatIPv4(std::uint32_t address);

// A blocking host-by-name lookup of an ANSI host name. 0 and the first address of the
// answer, or the Winsock number (11001 "Host not found.", ...).
int HostByName(const std::string& ansi_name, std::uint32_t& address);
// The computer's host name. 0, or -1 on failure.
int LocalHostName(std::string& name);

// The answer area of an asynchronous host lookup (MAXGETHOSTSTRUCT bytes).
using LookupBuffer = std::array<char, 1024>;
// The first address of a lookup answered without error.
std::uint32_t LookupAnswerAddress(const LookupBuffer& buffer);

class NotificationWindow {
 public:
  // Receives every message of the window: socket notifications, lookup answers, and (on
  // Windows) every other message, which it passes to DefaultProcedure.
  using Procedure = std::function<std::intptr_t(std::intptr_t hwnd, std::uint32_t message,
                                                std::uintptr_t wparam, std::intptr_t lparam)>;

  // Creates the window; null when it cannot be created.
  static std::unique_ptr<NotificationWindow> Create();
  NotificationWindow(const NotificationWindow&) = delete;
  NotificationWindow& operator=(const NotificationWindow&) = delete;
  // Destroys the window if Destroy has not; queued messages are dropped.
  ~NotificationWindow();

  // Destroys the window now; false when the system refused.
  bool Destroy();

  std::intptr_t Handle() const;

  // Replaces the window's procedure by `procedure` (the class procedure stays reachable
  // through DefaultProcedure); Detach puts the class procedure back.
  void Attach(Procedure procedure);
  void Detach();
  std::intptr_t DefaultProcedure(std::uint32_t message, std::uintptr_t wparam,
                                 std::intptr_t lparam) const;

  // WSAAsyncSelect: posts kSocketMessage for the events of `mask` and makes the socket
  // non-blocking. 0, or -1 on failure.
  int SelectEvents(SocketHandle socket, std::uint32_t mask);

  // WSAAsyncGetHostByName: starts looking the ANSI name up; the answer is copied into
  // `buffer` (which must stay alive until the answer or CancelLookup) just before
  // kLookupMessage reaches the procedure. The lookup handle, or 0 when it could not start.
  std::uint32_t StartLookup(const std::string& ansi_name, LookupBuffer& buffer);
  // WSACancelAsyncRequest: 0, or -1 when the lookup is unknown or already answered.
  int CancelLookup(std::uint32_t lookup);

  struct Impl;

 private:
  explicit NotificationWindow(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace ferrow::platform
