/*
 * Implements the program's Winsock-shaped socket calls over POSIX IPv4 sockets. Each failing call
 * stores a Winsock error number in the thread's last_error, which LastSocketError returns.
 * NotificationWindow::Impl stands in for the WSAAsyncSelect window: SelectEvents registers a
 * socket in the loop-thread Selections map with an FdWatch, and OnReady turns each readiness into
 * one kSocketMessage through Deliver. Receive, ReceiveFrom and AcceptSocket rearm the watch the
 * way Winsock does. StartLookup resolves a name on a detached thread and posts the answer back to
 * the event loop. It reaches the window as kLookupMessage unless the window has closed or the
 * lookup was cancelled.
 */
#include "platform/socket_api.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <thread>

#include "platform/event_loop.h"
#include "platform/posix/fd_watch.h"

namespace ferrow::platform {
namespace {

// Per thread, so a failure on one thread never overwrites what another thread reads through
// LastSocketError.
thread_local int last_error = 0;

// errno -> the Winsock number of the same failure. Numbers without a counterpart keep
// their own value above the Winsock base, which the texts call "Unknown error.".
int WinsockNumber(int error) {
  switch (error) {
    case 0:
      return 0;
    case EINTR:
      return 10004;
    case EACCES:
    case EPERM:
      return 10013;
    case EFAULT:
      return 10014;
    case EINVAL:
      return 10022;
    case EMFILE:
    case ENFILE:
      return 10024;
    case EWOULDBLOCK:
      return 10035;
    case EINPROGRESS:
      return 10036;
    case EALREADY:
      return 10037;
    case ENOTSOCK:
    case EBADF:
      return 10038;
    case EDESTADDRREQ:
      return 10039;
    case EMSGSIZE:
      return 10040;
    case EPROTOTYPE:
      return 10041;
    case ENOPROTOOPT:
      return 10042;
    case EPROTONOSUPPORT:
      return 10043;
    case ESOCKTNOSUPPORT:
      return 10044;
    case EOPNOTSUPP:
      return 10045;
    case EPFNOSUPPORT:
      return 10046;
    case EAFNOSUPPORT:
      return 10047;
    case EADDRINUSE:
      return 10048;
    case EADDRNOTAVAIL:
      return 10049;
    case ENETDOWN:
      return 10050;
    case ENETUNREACH:
      return 10051;
    case ENETRESET:
      return 10052;
    case ECONNABORTED:
      return 10053;
    case ECONNRESET:
    case EPIPE:
      return 10054;
    case ENOBUFS:
    case ENOMEM:
      return 10055;
    case EISCONN:
      return 10056;
    case ENOTCONN:
      return 10057;
    case ESHUTDOWN:
      return 10058;
    case ETIMEDOUT:
      return 10060;
    case ECONNREFUSED:
      return 10061;
    case EHOSTDOWN:
    case EHOSTUNREACH:
      return 10065;
    default:
      // For example, an errno of 2 is reported as 10002.
      return 10000 + error;
  }
}

// Maps getaddrinfo failures to Winsock host lookup numbers, with 11003 for anything unlisted.
// EAI_SYSTEM reads errno, so nothing may run between getaddrinfo and this call.
int LookupNumber(int gai_error) {
  switch (gai_error) {
    case 0:
      return 0;
    case EAI_NONAME:
      return 11001;
    case EAI_AGAIN:
      return 11002;
#ifdef EAI_NODATA
    case EAI_NODATA:
      return 11004;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
      return 11004;
#endif
    case EAI_MEMORY:
      return 10055;
    case EAI_SYSTEM:
      return WinsockNumber(errno);
    default:
      return 11003;
  }
}

// Records the failure of the call that just returned `result` (negative = failed).
int Checked(int result) {
  // Any negative result becomes -1, and errno is read at once, before another call can change it.
  if (result < 0) last_error = WinsockNumber(errno);
  return result < 0 ? -1 : result;
}

int Fail(int winsock_number) {
  last_error = winsock_number;
  return -1;
}

// Address and port are already in network byte order and are copied unchanged, both here and back
// in FromSockaddr.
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

int Resolve(const std::string& name, std::uint32_t& address) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* answer = nullptr;
  const int rc = getaddrinfo(name.c_str(), nullptr, &hints, &answer);
  if (rc != 0) return LookupNumber(rc);
  // 11004 stands when the name resolved but no IPv4 address came back. Only the first IPv4 address
  // found is used.
  int result = 11004;
  for (const addrinfo* a = answer; a != nullptr; a = a->ai_next) {
    if (a->ai_family == AF_INET) {
      address = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
      result = 0;
      break;
    }
  }
  freeaddrinfo(answer);
  return result;
}

// What the event loop watches for one socket that asked for notifications, with the
// Winsock rules: a read or accept notification is not repeated until the next receive or
// accept; a close or connect notification comes once.
struct Selection {
  // The window that receives this socket's messages; Impl::Close erases every selection that
  // points to it.
  NotificationWindow::Impl* window = nullptr;
  // The kEvent bits the caller asked for. Events outside the mask still disarm the watch but are
  // not delivered.
  std::uint32_t mask = 0;
  bool datagram = false;
  bool listening = false;
  bool connecting = false;
  bool connected = false;
  // Cleared when a read notification fires and set again by the next Receive or ReceiveFrom, so a
  // burst of data gives one message.
  bool read_armed = true;
  bool accept_armed = true;
  // Once set, the connected socket is no longer watched, so a close is reported only once.
  bool close_sent = false;
  std::unique_ptr<FdWatch> watch;
};

// Loop thread only.
std::map<int, Selection>& Selections() {
  static std::map<int, Selection> selections;
  return selections;
}

Selection* FindSelection(SocketHandle socket) {
  auto& selections = Selections();
  const auto it = selections.find(socket);
  return it == selections.end() ? nullptr : &it->second;
}

// A connecting socket watches POLLOUT because a non-blocking connect completes by becoming
// writable. Datagram, listening and connected sockets watch POLLIN only while armed.
short WatchedEvents(const Selection& s) {
  if (s.datagram) return s.read_armed ? POLLIN : 0;
  if (s.listening) return s.accept_armed ? POLLIN : 0;
  if (s.connecting) return POLLOUT;
  if (s.connected) return s.read_armed && !s.close_sent ? POLLIN : 0;
  return 0;  // an idle stream socket: poll would report it hung up
}

void Refresh(SocketHandle socket) {
  // A socket without a selection or watch is left as it is.
  if (Selection* s = FindSelection(socket); s != nullptr && s->watch) {
    s->watch->SetEvents(WatchedEvents(*s));
  }
}

void OnReady(SocketHandle socket);

}  // namespace

// --- The notification window's Linux stand-in ---

struct NotificationWindow::Impl {
  // What a posted lookup answer needs; it outlives the window only as an expired weak_ptr.
  struct Shared {
    // Valid only while Shared lives, and Close releases Shared, so a posted answer that still
    // locks it finds a live window.
    Impl* impl;
    // Pending lookups by handle, each pointing at the caller's buffer that the answer fills.
    std::map<std::uint32_t, LookupBuffer*> lookups;
  };

  Procedure procedure;
  // Impl holds the only strong reference; posted answers hold weak_ptrs, which expire once Close
  // resets this.
  std::shared_ptr<Shared> shared = std::make_shared<Shared>(Shared{this, {}});
  // Starts at 1 because StartLookup returns 0 for a closed window.
  std::uint32_t next_lookup = 1;
  bool alive = true;

  void Deliver(std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) {
    if (!procedure) return;
    auto call = procedure;  // the procedure may destroy the window
    call(reinterpret_cast<std::intptr_t>(this), message, wparam, lparam);
  }

  // Only the first call has any effect. It drops every selection of this window, which destroys
  // their watches, and releases Shared so pending answers expire. The sockets themselves stay
  // open.
  void Close() {
    if (!alive) return;
    alive = false;
    auto& selections = Selections();
    for (auto it = selections.begin(); it != selections.end();) {
      it = it->second.window == this ? selections.erase(it) : std::next(it);
    }
    shared.reset();
  }
};

namespace {

// The low 16 bits carry the event and the high 16 bits the error. For example, kEventClose with
// error 10054 gives (10054 << 16) | kEventClose.
std::intptr_t MakeLParam(std::uint32_t low, int error) {
  return static_cast<std::intptr_t>((static_cast<std::uint32_t>(error) & 0xFFFF) << 16 |
                                    (low & 0xFFFF));
}

// The selection's state picks the single event for this readiness.
void OnReady(SocketHandle socket) {
  Selection* s = FindSelection(socket);
  if (s == nullptr) return;
  std::uint32_t event = 0;
  int error = 0;
  if (s->datagram) {
    s->read_armed = false;
    event = kEventRead;
  } else if (s->listening) {
    s->accept_armed = false;
    event = kEventAccept;
  } else if (s->connecting) {
    int so_error = 0;
    socklen_t len = sizeof so_error;
    // SO_ERROR holds the outcome of the non-blocking connect. Only success marks the socket
    // connected, so its reads are watched afterwards.
    getsockopt(socket, SOL_SOCKET, SO_ERROR, &so_error, &len);
    s->connecting = false;
    s->connected = so_error == 0;
    event = kEventConnect;
    error = WinsockNumber(so_error);
  } else if (s->connected) {
    char byte;
    // Peeking one byte without waiting tells data (n > 0) from an orderly shutdown (n == 0) or a
    // real error. EWOULDBLOCK, EAGAIN or EINTR mean the wake was spurious, and no event is sent.
    const auto n = recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) {
      s->read_armed = false;
      event = kEventRead;
    } else if (n == 0 || (errno != EWOULDBLOCK && errno != EAGAIN && errno != EINTR)) {
      s->close_sent = true;
      event = kEventClose;
      error = n == 0 ? 0 : WinsockNumber(errno);
    }
  }
  // Updates the watch before delivery, because the dispatcher may erase the selection. A disarmed
  // read stays disarmed even when the mask filters out the event.
  Refresh(socket);
  if (event == 0 || (s->mask & event) == 0) return;
  NotificationWindow::Impl* window = s->window;
  // Last step: the dispatcher may close the socket or destroy the window.
  window->Deliver(kSocketMessage, static_cast<std::uintptr_t>(socket), MakeLParam(event, error));
}

}  // namespace

// --- Socket calls ---

int SocketsStartup() {
  // POSIX sockets need no start-up or clean-up, so both always report success.
  return 0;
}
int SocketsCleanup() {
  return 0;
}
int LastSocketError() {
  return last_error;
}

SocketHandle OpenSocket(bool datagram) {
  // SOCK_CLOEXEC keeps the socket out of programs this process starts.
  const int fd = socket(AF_INET, (datagram ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC,
                        datagram ? IPPROTO_UDP : IPPROTO_TCP);
  if (fd < 0) {
    last_error = WinsockNumber(errno);
    return kNoSocket;
  }
  return fd;
}

int CloseSocket(SocketHandle socket) {
  // The selection and its watch go first, before the descriptor number is released and can be
  // reused.
  Selections().erase(socket);
  return Checked(close(socket));
}

int BindSocket(SocketHandle socket, SocketAddress local) {
  const sockaddr_in sa = ToSockaddr(local);
  return Checked(bind(socket, reinterpret_cast<const sockaddr*>(&sa), sizeof sa));
}

int LocalAddress(SocketHandle socket, SocketAddress& local) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (Checked(getsockname(socket, reinterpret_cast<sockaddr*>(&sa), &len)) < 0) return -1;
  local = FromSockaddr(sa);
  return 0;
}

int PeerAddress(SocketHandle socket, SocketAddress& peer) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (Checked(getpeername(socket, reinterpret_cast<sockaddr*>(&sa), &len)) < 0) return -1;
  peer = FromSockaddr(sa);
  return 0;
}

int ListenSocket(SocketHandle socket, int backlog) {
  if (Checked(listen(socket, backlog)) < 0) return -1;
  // Only a socket that was already selected switches its watch to accept notifications.
  if (Selection* s = FindSelection(socket)) {
    s->listening = true;
    Refresh(socket);
  }
  return 0;
}

int ConnectSocket(SocketHandle socket, SocketAddress remote) {
  const sockaddr_in sa = ToSockaddr(remote);
  const int rc = connect(socket, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
  const int error = rc == 0 ? 0 : errno;
  Selection* s = FindSelection(socket);
  // Both an immediate success and EINPROGRESS wait for the connect notification. Any other failure
  // sends none.
  if (s != nullptr && (rc == 0 || error == EINPROGRESS)) {
    s->connecting = true;  // the connect notification follows, as on Windows
    Refresh(socket);
  }
  if (rc == 0) return 0;
  // EINPROGRESS is reported as kWsaWouldBlock, as Winsock reports a non-blocking connect.
  return Fail(error == EINPROGRESS ? kWsaWouldBlock : WinsockNumber(error));
}

SocketHandle AcceptSocket(SocketHandle socket, SocketAddress& peer) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  const int fd = accept4(socket, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_CLOEXEC);
  // errno is saved first because the selection lookup and Refresh run before it is read.
  const int error = errno;
  if (Selection* s = FindSelection(socket)) {
    // Rearmed even when accept failed, so the next pending connection is still reported.
    s->accept_armed = true;
    Refresh(socket);
  }
  if (fd < 0) {
    last_error = WinsockNumber(error);
    return kNoSocket;
  }
  peer = FromSockaddr(sa);
  // The accepted socket keeps the listener's selection, as under WSAAsyncSelect.
  if (const Selection* listener = FindSelection(socket)) {
    NotificationWindow::Impl* window = listener->window;
    const std::uint32_t mask = listener->mask;
    // Made non-blocking like every selected socket; the watch gets the listener's window and mask.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    Selection& s = Selections()[fd];
    s.window = window;
    s.mask = mask;
    s.connected = true;
    s.watch = std::make_unique<FdWatch>(fd, WatchedEvents(s), [fd](short) { OnReady(fd); });
  }
  return fd;
}

int SendTo(SocketHandle socket, const std::uint8_t* data, int size, SocketAddress remote) {
  const sockaddr_in sa = ToSockaddr(remote);
  // MSG_NOSIGNAL turns a closed peer into EPIPE, reported as 10054, instead of SIGPIPE.
  return Checked(static_cast<int>(sendto(socket, data, static_cast<std::size_t>(size), MSG_NOSIGNAL,
                                         reinterpret_cast<const sockaddr*>(&sa), sizeof sa)));
}

int Send(SocketHandle socket, const std::uint8_t* data, int size) {
  return Checked(
      static_cast<int>(send(socket, data, static_cast<std::size_t>(size), MSG_NOSIGNAL)));
}

int ReceiveFrom(SocketHandle socket, std::uint8_t* data, int size, SocketAddress& sender) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  const int n = Checked(static_cast<int>(recvfrom(socket, data, static_cast<std::size_t>(size), 0,
                                                  reinterpret_cast<sockaddr*>(&sa), &len)));
  if (Selection* s = FindSelection(socket)) {
    // Each receive, even a failed one, rearms read notifications.
    s->read_armed = true;
    Refresh(socket);
  }
  // The sender is filled in only when data was received.
  if (n >= 0) sender = FromSockaddr(sa);
  return n;
}

int Receive(SocketHandle socket, std::uint8_t* data, int size) {
  const int n = Checked(static_cast<int>(recv(socket, data, static_cast<std::size_t>(size), 0)));
  if (Selection* s = FindSelection(socket)) {
    s->read_armed = true;
    Refresh(socket);
  }
  return n;
}

int PendingBytes(SocketHandle socket, std::uint32_t& count) {
  int value = 0;
  // FIONREAD gives the bytes waiting to be read; for a datagram socket the kernel reports the size
  // of the next datagram.
  if (Checked(ioctl(socket, FIONREAD, &value)) < 0) return -1;
  count = static_cast<std::uint32_t>(value);
  return 0;
}

int GetSocketOption(SocketHandle socket, SocketOption option, std::int32_t& value) {
  int name = 0;
  switch (option) {
    case SocketOption::kBroadcast:
      name = SO_BROADCAST;
      break;
    case SocketOption::kReceiveBuffer:
      name = SO_RCVBUF;
      break;
    case SocketOption::kSendBuffer:
      name = SO_SNDBUF;
      break;
    case SocketOption::kMaxMessageSize: {
      int type = 0;
      socklen_t len = sizeof type;
      if (Checked(getsockopt(socket, SOL_SOCKET, SO_TYPE, &type, &len)) < 0) return -1;
      // A stream socket answers as Winsock does for an option it does not have.
      if (type != SOCK_DGRAM) return Fail(10042);
      value = 65507;  // what Winsock answers for UDP over IPv4
      return 0;
    }
  }
  int v = 0;
  socklen_t len = sizeof v;
  if (Checked(getsockopt(socket, SOL_SOCKET, name, &v, &len)) < 0) return -1;
  value = v;
  return 0;
}

int SetSocketOption(SocketHandle socket, SocketOption option, std::int32_t value) {
  int name = 0;
  switch (option) {
    case SocketOption::kBroadcast:
      name = SO_BROADCAST;
      break;
    case SocketOption::kReceiveBuffer:
      name = SO_RCVBUF;
      break;
    case SocketOption::kSendBuffer:
      name = SO_SNDBUF;
      break;
    case SocketOption::kMaxMessageSize:
      // The maximum message size can only be read.
      return Fail(10042);
  }
  const int v = value;
  return Checked(setsockopt(socket, SOL_SOCKET, name, &v, sizeof v));
}

std::optional<std::uint32_t> ParseIPv4(std::string_view text) {
  const std::string copy(text);
  in_addr address{};
  // inet_aton also accepts the shorter and hexadecimal forms, so "127.1" parses as 127.0.0.1. The
  // result is in network byte order.
  if (inet_aton(copy.c_str(), &address) == 0) return std::nullopt;
  return address.s_addr;
}

std::string FormatIPv4(std::uint32_t address) {
  // The bytes are read in memory order, so an address in network byte order prints as written,
  // first octet first.
  const auto* b = reinterpret_cast<const unsigned char*>(&address);
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
         std::to_string(b[3]);
}

int HostByName(const std::string& ansi_name, std::uint32_t& address) {
  const int rc = Resolve(ansi_name, address);
  // A failed lookup is both returned and stored for LastSocketError.
  if (rc != 0) last_error = rc;
  return rc;
}

int LocalHostName(std::string& name) {
  char buffer[256] = {};
  // The buffer is zeroed and one byte is kept back, so a cut name still ends in NUL.
  if (Checked(gethostname(buffer, sizeof buffer - 1)) < 0) return -1;
  name = buffer;
  return 0;
}

std::uint32_t LookupAnswerAddress(const LookupBuffer& buffer) {
  std::uint32_t address = 0;
  // The first four bytes hold the address that a successful StartLookup answer copied in.
  std::memcpy(&address, buffer.data(), sizeof address);
  return address;
}

// --- NotificationWindow ---

NotificationWindow::NotificationWindow(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<NotificationWindow> NotificationWindow::Create() {
  return std::unique_ptr<NotificationWindow>(new NotificationWindow(std::make_unique<Impl>()));
}

NotificationWindow::~NotificationWindow() {
  // Close runs only once, so Destroy followed by destruction is harmless.
  impl_->Close();
}

bool NotificationWindow::Destroy() {
  impl_->Close();
  return true;
}

std::intptr_t NotificationWindow::Handle() const {
  // The handle is the Impl's address, the same value Deliver passes as the first argument, and 0
  // once the window is closed.
  return impl_->alive ? reinterpret_cast<std::intptr_t>(impl_.get()) : 0;
}

void NotificationWindow::Attach(Procedure procedure) {
  impl_->procedure = std::move(procedure);
}
void NotificationWindow::Detach() {
  // Once detached, Deliver drops every message.
  impl_->procedure = nullptr;
}

std::intptr_t NotificationWindow::DefaultProcedure(std::uint32_t, std::uintptr_t,
                                                   std::intptr_t) const {
  return 0;
}

// Makes the socket non-blocking and classifies it by type, by SO_ACCEPTCONN and by whether it has
// a peer. Selecting it again replaces the window and mask and keeps the existing watch.
int NotificationWindow::SelectEvents(SocketHandle socket, std::uint32_t mask) {
  if (!impl_->alive) return Fail(10022);
  const int flags = fcntl(socket, F_GETFL);
  if (flags < 0 || fcntl(socket, F_SETFL, flags | O_NONBLOCK) < 0) return Checked(-1);
  int type = 0;
  socklen_t len = sizeof type;
  if (Checked(getsockopt(socket, SOL_SOCKET, SO_TYPE, &type, &len)) < 0) return -1;
  int accepting = 0;
  len = sizeof accepting;
  getsockopt(socket, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &len);
  SocketAddress peer;
  Selection& s = Selections()[socket];
  s.window = impl_.get();
  s.mask = mask;
  s.datagram = type == SOCK_DGRAM;
  s.listening = accepting != 0;
  // A stream socket that is neither listening nor connected watches nothing until ListenSocket or
  // ConnectSocket.
  s.connected = !s.datagram && !s.listening && PeerAddress(socket, peer) == 0;
  if (!s.watch) {
    // Created with no events; Refresh sets them just below.
    s.watch = std::make_unique<FdWatch>(socket, 0, [socket](short) { OnReady(socket); });
  }
  Refresh(socket);
  return 0;
}

std::uint32_t NotificationWindow::StartLookup(const std::string& ansi_name, LookupBuffer& buffer) {
  if (!impl_->alive) return 0;
  // Handles are never reused within one window, so a late answer cannot reach a newer lookup.
  const std::uint32_t handle = impl_->next_lookup++;
  impl_->shared->lookups[handle] = &buffer;
  std::weak_ptr<Impl::Shared> target = impl_->shared;
  EventLoop* loop = &EventLoop::Current();
  std::thread([ansi_name, handle, target, loop] {
    std::uint32_t address = 0;
    const int error = Resolve(ansi_name, address);
    loop->Post([handle, target, address, error] {
      const auto shared = target.lock();
      if (!shared) return;  // the window is gone
      const auto it = shared->lookups.find(handle);
      if (it == shared->lookups.end()) return;  // cancelled
      // The buffer is written only on success. The message goes out either way, with
      // LookupBuffer's size in the low word and the error in the high word.
      if (error == 0) std::memcpy(it->second->data(), &address, sizeof address);
      shared->lookups.erase(it);
      shared->impl->Deliver(kLookupMessage, handle,
                            MakeLParam(static_cast<std::uint32_t>(sizeof(LookupBuffer)), error));
    });
  }).detach();
  return handle;
}

int NotificationWindow::CancelLookup(std::uint32_t lookup) {
  // Fails with 10022 after Close, or for a handle that is unknown or already answered. A cancelled
  // answer is dropped when it arrives.
  if (!impl_->shared || impl_->shared->lookups.erase(lookup) == 0) return Fail(10022);
  return 0;
}

}  // namespace ferrow::platform
