/*
 * Maps the platform socket interface onto Winsock for IPv4 only. Handles travel as 32-bit values,
 * addresses and ports are copied without byte swapping, and calls return -1 on failure, leaving
 * the code for LastSocketError. NotificationWindow wraps a hidden STATIC window that receives
 * WSAAsyncSelect events and WSAAsyncGetHostByName answers. Attach swaps its window procedure for
 * Subclass, which settles any lookup answer before passing the message on. Each lookup keeps its
 * own answer buffer in a map keyed by Winsock's handle until the answer message arrives.
 */
#include "platform/socket_api.h"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#include <cstring>
#include <map>
#include <memory>

namespace ferrow::platform {
namespace {

// Socket handles are kernel handles: their values fit 32 bits, as the window messages that
// carry them assume.
SOCKET ToSocket(SocketHandle socket) {
  return static_cast<SOCKET>(static_cast<std::uintptr_t>(static_cast<std::uint32_t>(socket)));
}

// Copies address and port as they are, so a caller must already hold port 80 in network order, as
// htons gives it.
sockaddr_in ToSockaddr(SocketAddress address) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = address.address;
  sa.sin_port = address.port;
  return sa;
}

SocketAddress FromSockaddr(const sockaddr_in& sa) {
  return {sa.sin_addr.s_addr, sa.sin_port};
}

// Leaves byte counts and zero as they are and turns SOCKET_ERROR into -1.
int Result(int rc) {
  return rc == SOCKET_ERROR ? -1 : rc;
}

int OptionName(SocketOption option) {
  switch (option) {
    case SocketOption::kBroadcast:
      return SO_BROADCAST;
    case SocketOption::kMaxMessageSize:
      return SO_MAX_MSG_SIZE;
    case SocketOption::kReceiveBuffer:
      return SO_RCVBUF;
    case SocketOption::kSendBuffer:
      return SO_SNDBUF;
  }
  // Reached only for a value outside the enumeration; option 0 is then passed on to Winsock.
  return 0;
}

}  // namespace

// Asks for Winsock 2.2 and returns 0 or the startup error code itself, since WSAGetLastError
// cannot be used before startup succeeds.
int SocketsStartup() {
  WSADATA data;
  return WSAStartup(MAKEWORD(2, 2), &data);
}

int SocketsCleanup() {
  return WSACleanup() == 0 ? 0 : -1;
}

int LastSocketError() {
  return WSAGetLastError();
}

// UDP for datagrams, TCP otherwise; the handle is narrowed to 32 bits, as ToSocket expects.
SocketHandle OpenSocket(bool datagram) {
  const SOCKET s =
      socket(AF_INET, datagram ? SOCK_DGRAM : SOCK_STREAM, datagram ? IPPROTO_UDP : IPPROTO_TCP);
  if (s == INVALID_SOCKET) return kNoSocket;
  return static_cast<SocketHandle>(static_cast<std::uint32_t>(s));
}

int CloseSocket(SocketHandle socket) {
  return Result(closesocket(ToSocket(socket)));
}

int BindSocket(SocketHandle socket, SocketAddress local) {
  // Without it another user's socket bound to this PC's own address on the same port takes
  // every datagram sent there, and this bind still succeeds; with it the bind fails while
  // any other socket holds the port, and no socket can take the port from this one.
  const BOOL exclusive = TRUE;
  if (setsockopt(ToSocket(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                 reinterpret_cast<const char*>(&exclusive), sizeof exclusive) == SOCKET_ERROR) {
    return -1;
  }
  const sockaddr_in sa = ToSockaddr(local);
  return Result(bind(ToSocket(socket), reinterpret_cast<const sockaddr*>(&sa), sizeof sa));
}

int LocalAddress(SocketHandle socket, SocketAddress& local) {
  sockaddr_in sa{};
  int len = sizeof sa;
  if (getsockname(ToSocket(socket), reinterpret_cast<sockaddr*>(&sa), &len) == SOCKET_ERROR) {
    return -1;
  }
  local = FromSockaddr(sa);
  return 0;
}

int PeerAddress(SocketHandle socket, SocketAddress& peer) {
  sockaddr_in sa{};
  int len = sizeof sa;
  if (getpeername(ToSocket(socket), reinterpret_cast<sockaddr*>(&sa), &len) == SOCKET_ERROR) {
    return -1;
  }
  peer = FromSockaddr(sa);
  return 0;
}

int ListenSocket(SocketHandle socket, int backlog) {
  return Result(listen(ToSocket(socket), backlog));
}

int ConnectSocket(SocketHandle socket, SocketAddress remote) {
  const sockaddr_in sa = ToSockaddr(remote);
  return Result(connect(ToSocket(socket), reinterpret_cast<const sockaddr*>(&sa), sizeof sa));
}

// peer is written only when a connection was accepted.
SocketHandle AcceptSocket(SocketHandle socket, SocketAddress& peer) {
  sockaddr_in sa{};
  int len = sizeof sa;
  const SOCKET s = accept(ToSocket(socket), reinterpret_cast<sockaddr*>(&sa), &len);
  if (s == INVALID_SOCKET) return kNoSocket;
  peer = FromSockaddr(sa);
  return static_cast<SocketHandle>(static_cast<std::uint32_t>(s));
}

int SendTo(SocketHandle socket, const std::uint8_t* data, int size, SocketAddress remote) {
  const sockaddr_in sa = ToSockaddr(remote);
  return Result(sendto(ToSocket(socket), reinterpret_cast<const char*>(data), size, 0,
                       reinterpret_cast<const sockaddr*>(&sa), sizeof sa));
}

int Send(SocketHandle socket, const std::uint8_t* data, int size) {
  return Result(send(ToSocket(socket), reinterpret_cast<const char*>(data), size, 0));
}

// sender is set only on success; n may be 0 for an empty datagram.
int ReceiveFrom(SocketHandle socket, std::uint8_t* data, int size, SocketAddress& sender) {
  sockaddr_in sa{};
  int len = sizeof sa;
  const int n = recvfrom(ToSocket(socket), reinterpret_cast<char*>(data), size, 0,
                         reinterpret_cast<sockaddr*>(&sa), &len);
  if (n == SOCKET_ERROR) return -1;
  sender = FromSockaddr(sa);
  return n;
}

int Receive(SocketHandle socket, std::uint8_t* data, int size) {
  return Result(recv(ToSocket(socket), reinterpret_cast<char*>(data), size, 0));
}

// The number of bytes that can be read now without blocking.
int PendingBytes(SocketHandle socket, std::uint32_t& count) {
  u_long value = 0;
  if (ioctlsocket(ToSocket(socket), FIONREAD, &value) == SOCKET_ERROR) return -1;
  count = static_cast<std::uint32_t>(value);
  return 0;
}

int GetSocketOption(SocketHandle socket, SocketOption option, std::int32_t& value) {
  int v = 0;
  int len = sizeof v;
  // Every option is read at socket level as a 4-byte int.
  if (getsockopt(ToSocket(socket), SOL_SOCKET, OptionName(option), reinterpret_cast<char*>(&v),
                 &len) == SOCKET_ERROR) {
    return -1;
  }
  value = v;
  return 0;
}

int SetSocketOption(SocketHandle socket, SocketOption option, std::int32_t value) {
  const int v = value;
  return Result(setsockopt(ToSocket(socket), SOL_SOCKET, OptionName(option),
                           reinterpret_cast<const char*>(&v), sizeof v));
}

std::optional<std::uint32_t> ParseIPv4(std::string_view text) {
  const std::string copy(text);
  const unsigned long address = inet_addr(copy.c_str());
  if (address == INADDR_NONE && copy != "255.255.255.255") return std::nullopt;
  return static_cast<std::uint32_t>(address);
}

std::string FormatIPv4(std::uint32_t address) {
  const auto* b = reinterpret_cast<const unsigned char*>(&address);
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
         std::to_string(b[3]);
}

int HostByName(const std::string& ansi_name, std::uint32_t& address) {
  const hostent* host = gethostbyname(ansi_name.c_str());
  if (host == nullptr || host->h_addr_list == nullptr || host->h_addr_list[0] == nullptr) {
    const int error = WSAGetLastError();
    // An answer without addresses may leave no error set, so a fixed non-zero code is returned
    // then, keeping 0 for success.
    return error != 0 ? error : 11004;
  }
  // Only the first address is taken, as four bytes in network order.
  std::memcpy(&address, host->h_addr_list[0], sizeof address);
  return 0;
}

int LocalHostName(std::string& name) {
  char buffer[256] = {};
  // One byte less than the zeroed buffer is offered, so the copy below always finds a terminator.
  if (gethostname(buffer, sizeof buffer - 1) == SOCKET_ERROR) return -1;
  name = buffer;
  return 0;
}

// Reads the buffer as the hostent that Winsock built in it for an async lookup; returns 0 when it
// holds no address.
std::uint32_t LookupAnswerAddress(const LookupBuffer& buffer) {
  const auto* host = reinterpret_cast<const hostent*>(buffer.data());
  std::uint32_t address = 0;
  if (host->h_addr_list != nullptr && host->h_addr_list[0] != nullptr) {
    std::memcpy(&address, host->h_addr_list[0], sizeof address);
  }
  return address;
}

// --- NotificationWindow: a hidden "STATIC" window whose procedure is replaced ---

struct NotificationWindow::Impl {
  // A lookup in flight. Winsock writes its answer into `answer`, which the window owns:
  // a cancel does not reliably stop that write (it fails once the answer is on its way,
  // and some Winsock builds report success without stopping anything), so the caller's
  // buffer gets a copy only when the answer message arrives and the caller still waits.
  struct Lookup {
    // Kept on the heap so its address stays fixed when the Lookup moves into the map, since
    // Winsock writes to it later.
    std::unique_ptr<LookupBuffer> answer = std::make_unique<LookupBuffer>();
    LookupBuffer* destination = nullptr;  // null once cancelled
  };

  HWND hwnd = nullptr;
  WNDPROC class_procedure = nullptr;
  Procedure procedure;
  // Keyed by the handle Winsock returned for each lookup; an entry leaves only when its answer
  // message arrives.
  std::map<HANDLE, Lookup> lookups;

  ~Impl() {
    // Answers still outstanding may yet be written by Winsock: their buffers stay with it.
    for (auto& [handle, lookup] : lookups) static_cast<void>(lookup.answer.release());
  }

  // Hands a lookup's answer to the caller that still waits for it.
  void Answered(HANDLE handle) {
    // Answers for handles not in the map are ignored.
    const auto it = lookups.find(handle);
    if (it == lookups.end()) return;
    // Copied only if CancelLookup has not cleared the destination; either way the entry and its
    // buffer go.
    if (it->second.destination != nullptr) *it->second.destination = *it->second.answer;
    lookups.erase(it);
  }

  static LRESULT CALLBACK Subclass(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    // Create stores the Impl pointer in the window's user data and Destroy clears it, so a null
    // here leaves the message to DefWindowProc.
    auto* impl = reinterpret_cast<Impl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // Lookup answers are settled before the attached procedure runs, so it already finds the
    // caller's buffer filled when it sees kLookupMessage.
    if (impl != nullptr && message == kLookupMessage) {
      impl->Answered(reinterpret_cast<HANDLE>(wparam));
    }
    if (impl != nullptr && impl->procedure) {
      auto call = impl->procedure;  // the procedure may destroy the window
      return static_cast<LRESULT>(call(reinterpret_cast<std::intptr_t>(hwnd), message,
                                       static_cast<std::uintptr_t>(wparam),
                                       static_cast<std::intptr_t>(lparam)));
    }
    // With no attached procedure, messages go to the STATIC class procedure saved by Attach.
    if (impl != nullptr && impl->class_procedure != nullptr) {
      return CallWindowProcW(impl->class_procedure, hwnd, message, wparam, lparam);
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }

  void Detach() {
    // Cleared first so Subclass stops forwarding even while it is still installed.
    procedure = nullptr;
    if (hwnd != nullptr && class_procedure != nullptr) {
      // Puts the class procedure back, so Subclass is no longer called for this window.
      SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(class_procedure));
      class_procedure = nullptr;
    }
  }

  // Returns false and keeps hwnd when DestroyWindow fails, so a later call can try again. The user
  // data is cleared first, so no message during destruction reaches this Impl.
  bool Destroy() {
    if (hwnd == nullptr) return true;
    Detach();
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    if (!DestroyWindow(hwnd)) return false;
    hwnd = nullptr;
    return true;
  }
};

NotificationWindow::NotificationWindow(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<NotificationWindow> NotificationWindow::Create() {
  auto impl = std::make_unique<Impl>();
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  // Style 0 leaves the window invisible; only its messages are used.
  impl->hwnd = CreateWindowExW(0, L"STATIC", L"SOCKET_WINDOW", 0, 0, 0, 0, 0, nullptr, nullptr,
                               instance, nullptr);
  if (impl->hwnd == nullptr) {
    // A session without a desktop (a service, or Wine while its desktop process is still
    // starting) refuses top-level windows; a message-only window receives the same messages.
    impl->hwnd = CreateWindowExW(0, L"STATIC", L"SOCKET_WINDOW", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                 nullptr, instance, nullptr);
  }
  if (impl->hwnd == nullptr) return nullptr;
  // Subclass finds the Impl through this; the window procedure itself is replaced only by Attach.
  SetWindowLongPtrW(impl->hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(impl.get()));
  return std::unique_ptr<NotificationWindow>(new NotificationWindow(std::move(impl)));
}

NotificationWindow::~NotificationWindow() {
  // The result is ignored here; callers that need it use Destroy.
  impl_->Destroy();
}

bool NotificationWindow::Destroy() {
  return impl_->Destroy();
}

std::intptr_t NotificationWindow::Handle() const {
  return reinterpret_cast<std::intptr_t>(impl_->hwnd);
}

void NotificationWindow::Attach(Procedure procedure) {
  impl_->procedure = std::move(procedure);
  // Only the first Attach subclasses the window and saves the STATIC procedure. Later calls just
  // swap procedure, so Subclass is never saved as the class procedure.
  if (impl_->class_procedure == nullptr) {
    impl_->class_procedure = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(impl_->hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Impl::Subclass)));
  }
}

void NotificationWindow::Detach() {
  impl_->Detach();
}

// Lets an attached procedure pass on messages it does not handle; before any Attach, or after
// Detach, it falls back to DefWindowProc.
std::intptr_t NotificationWindow::DefaultProcedure(std::uint32_t message, std::uintptr_t wparam,
                                                   std::intptr_t lparam) const {
  if (impl_->class_procedure != nullptr) {
    return static_cast<std::intptr_t>(CallWindowProcW(impl_->class_procedure, impl_->hwnd, message,
                                                      static_cast<WPARAM>(wparam),
                                                      static_cast<LPARAM>(lparam)));
  }
  return static_cast<std::intptr_t>(DefWindowProcW(
      impl_->hwnd, message, static_cast<WPARAM>(wparam), static_cast<LPARAM>(lparam)));
}

// Socket events in mask arrive at this window as kSocketMessage, and Winsock switches the socket
// to non-blocking mode.
int NotificationWindow::SelectEvents(SocketHandle socket, std::uint32_t mask) {
  return Result(
      WSAAsyncSelect(ToSocket(socket), impl_->hwnd, kSocketMessage, static_cast<long>(mask)));
}

std::uint32_t NotificationWindow::StartLookup(const std::string& ansi_name, LookupBuffer& buffer) {
  Impl::Lookup lookup;
  lookup.destination = &buffer;
  // Winsock writes into the Lookup's own answer buffer, not the caller's.
  const HANDLE handle =
      WSAAsyncGetHostByName(impl_->hwnd, kLookupMessage, ansi_name.c_str(), lookup.answer->data(),
                            static_cast<int>(lookup.answer->size()));
  // 0 means the lookup could not start.
  if (handle == nullptr) return 0;
  impl_->lookups[handle] = std::move(lookup);
  // The handle is returned as a 32-bit id, which CancelLookup widens back to find the entry.
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(handle));
}

int NotificationWindow::CancelLookup(std::uint32_t lookup) {
  const auto handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(lookup));
  const auto it = impl_->lookups.find(handle);
  // The entry stays so its buffer outlives any late write; only the copy to the caller is stopped.
  if (it != impl_->lookups.end()) it->second.destination = nullptr;
  // The answer buffer stays until the answer message arrives, whatever the cancel says.
  return Result(WSACancelAsyncRequest(handle));
}

}  // namespace ferrow::platform
