/*
 * Serves scripted HTTP answers on the loopback address: the constructor binds a port the system
 * picks and starts an accept thread, which starts one thread per connection to run Serve. Serve
 * reads the request head, takes the target from the request line, and Next counts the request and
 * picks its scripted response. Scripts, counts, targets, connection threads and released pieces
 * share one mutex. The atomic stopping flag is polled by every loop in short steps, so the
 * destructor can end stalls and held bodies, then join the acceptor before the connection threads.
 */
#include "tests/support/http_test_server.h"

#include "platform/config.h"

#if FERROW_WINDOWS
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace ferrow::testing {
namespace {

#if FERROW_WINDOWS
using NativeSocket = SOCKET;
constexpr NativeSocket kInvalidSocket = INVALID_SOCKET;
constexpr int kSendFlags = 0;
constexpr int kShutSend = SD_SEND;
void CloseSocket(NativeSocket s) {
  closesocket(s);
}
// WSAStartup must run before any socket call; as Impl's first member this is built before the
// listener and torn down after it.
struct SocketLibrary {
  SocketLibrary() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  }
  ~SocketLibrary() { WSACleanup(); }
};
#else
using NativeSocket = int;
constexpr NativeSocket kInvalidSocket = -1;
// MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE.
constexpr int kSendFlags = MSG_NOSIGNAL;
constexpr int kShutSend = SHUT_WR;
void CloseSocket(NativeSocket s) {
  close(s);
}
struct SocketLibrary {};
#endif

// Waits up to `ms` for the socket to become readable.
bool Readable(NativeSocket s, int ms) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  // Splits milliseconds into seconds and microseconds, e.g. 1500 ms gives {1, 500000}.
  timeval limit{ms / 1000, (ms % 1000) * 1000};
  // select takes the highest descriptor plus one; a timeout or an error both count as not
  // readable.
  return select(static_cast<int>(s + 1), &set, nullptr, nullptr, &limit) > 0;
}

// Sends at most 64 KiB per call and advances past whatever part was sent; a send returning zero or
// less fails the whole call.
bool SendAll(NativeSocket s, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto n = send(s, bytes.data(),
                        static_cast<int>(std::min<std::size_t>(bytes.size(), 65536)), kSendFlags);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    // Any status not listed above gets the generic reason text.
    default:
      return "Status";
  }
}

}  // namespace

struct HttpTestServer::Impl {
  SocketLibrary library;
  NativeSocket listener = kInvalidSocket;
  std::uint16_t port = 0;
  std::atomic<bool> stopping{false};
  std::thread acceptor;

  // Mutable so the const accessors of the server can lock it.
  mutable std::mutex mutex;
  std::map<std::string, std::vector<Response>> scripts;
  std::map<std::string, int> counts;
  std::vector<std::string> targets;
  std::vector<std::thread> connections;
  std::condition_variable let_go;  // under mutex: pieces_let_go grew or the server stops
  // Pieces released by LetGo and not yet sent; TakePiece takes them one at a time.
  int pieces_let_go = 0;

  // Sleeps up to `ms`, in short steps; false when the server stops or, given a socket,
  // when the client closed it.
  bool Pause(std::uint32_t ms, NativeSocket client = kInvalidSocket) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      if (stopping) return false;
      // With a client, a readable socket is read one byte at a time, discarding that byte; a recv
      // of zero or less means the client closed or failed.
      if (client != kInvalidSocket) {
        if (Readable(client, 10)) {
          char byte;
          if (recv(client, &byte, 1, 0) <= 0) return false;
        }
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    // Checked again so a stop during the last step still reports false.
    return !stopping;
  }

  // Takes one piece let go; false when the server stops or the client goes first.
  bool TakePiece(NativeSocket client) {
    std::unique_lock lock(mutex);
    for (;;) {
      if (stopping) return false;
      if (pieces_let_go > 0) {
        --pieces_let_go;
        return true;
      }
      // The bounded wait lets the loop poll the client every 20 ms, and the lock is released
      // around that poll.
      let_go.wait_for(lock, std::chrono::milliseconds(20));
      lock.unlock();
      const bool client_gone = ClientGone(client);
      lock.lock();
      if (client_gone) return false;
    }
  }

  // True when the client closed its side (what it sent beyond the request is dropped).
  static bool ClientGone(NativeSocket client) {
    // A zero timeout makes this a non-blocking check; readable with data consumes one byte and
    // reports the client as still there.
    if (!Readable(client, 0)) return false;
    char byte;
    return recv(client, &byte, 1, 0) <= 0;
  }

  Response Next(const std::string& target) {
    std::lock_guard lock(mutex);
    targets.push_back(target);
    // The count grows even for unscripted targets. With a two-response script, the third request
    // has n = 2 and gets index min(2, 1) = 1, the last response.
    const int n = counts[target]++;
    const auto it = scripts.find(target);
    if (it == scripts.end() || it->second.empty()) return Status(404);
    const auto& script = it->second;
    return script[std::min<std::size_t>(static_cast<std::size_t>(n), script.size() - 1)];
  }

  void Serve(NativeSocket client) {
    std::string request;
    // Reads until the blank line that ends the head, or 64 KiB; 20 ms timeouts keep the loop
    // checking the stop flag, and any body bytes are left unread.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
      if (stopping) break;
      if (!Readable(client, 20)) continue;
      char buffer[4096];
      const auto n = recv(client, buffer, static_cast<int>(sizeof buffer), 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    // For "GET /a HTTP/1.1" the target is "/a", the text between the first two spaces; a line
    // without two spaces is closed unanswered.
    const auto first_space = request.find(' ');
    const auto second_space = request.find(' ', first_space + 1);
    if (first_space == std::string::npos || second_space == std::string::npos) {
      CloseSocket(client);
      return;
    }
    const Response response = Next(request.substr(first_space + 1, second_space - first_space - 1));
    // A stall ends early if the client closes, then closes without sending a byte.
    if (response.stall_ms > 0) {
      Pause(response.stall_ms, client);
      CloseSocket(client);
      return;
    }
    std::string head =
        "HTTP/1.1 " + std::to_string(response.status) + " " + Reason(response.status) + "\r\n";
    if (response.send_length) {
      head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    }
    for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
    // Extra headers come after Content-Length and before these fixed headers, and every answer
    // asks for the connection to close.
    head += "Content-Type: application/octet-stream\r\nConnection: close\r\n\r\n";
    bool ok = SendAll(client, head);
    // Without a chunk size the body goes out in a single SendAll.
    if (response.chunk_bytes == 0) {
      ok = ok && SendAll(client, response.body);
    } else {
      std::string_view rest = response.body;
      while (ok && !rest.empty()) {
        // Every piece waits first, the first one included: a 10-byte body in 4-byte pieces sends
        // 4, 4 and 2 bytes after three waits.
        ok = response.held ? TakePiece(client) : Pause(response.chunk_delay_ms);
        const auto piece = rest.substr(0, response.chunk_bytes);
        ok = ok && SendAll(client, piece);
        rest.remove_prefix(piece.size());
      }
    }
    // Half-close, then let the client read to the end before the socket goes.
    shutdown(client, kShutSend);
    // Drains for up to 2 s until the client closes, because closing a socket with unread received
    // data can make the stack reset the connection; a failed send skips the drain.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (ok && !stopping && std::chrono::steady_clock::now() < end) {
      if (!Readable(client, 10)) continue;
      char buffer[512];
      if (recv(client, buffer, static_cast<int>(sizeof buffer), 0) <= 0) break;
    }
    CloseSocket(client);
  }

  void AcceptLoop() {
    while (!stopping) {
      // The 20 ms poll before accept lets the loop notice the stop flag.
      if (!Readable(listener, 20)) continue;
      const NativeSocket client = accept(listener, nullptr, nullptr);
      if (client == kInvalidSocket) continue;
      // Under the mutex, because the destructor swaps this vector out.
      std::lock_guard lock(mutex);
      connections.emplace_back([this, client] { Serve(client); });
    }
  }
};

HttpTestServer::Response HttpTestServer::Ok(std::string body) {
  Response response;
  response.body = std::move(body);
  return response;
}

// The body names the code, e.g. "status 404".
HttpTestServer::Response HttpTestServer::Status(int status) {
  Response response;
  response.status = status;
  response.body = "status " + std::to_string(status);
  return response;
}

HttpTestServer::Response HttpTestServer::Stall(std::uint32_t ms) {
  Response response;
  response.stall_ms = ms;
  return response;
}

// The redirect's body is empty, so it is sent with Content-Length 0.
HttpTestServer::Response HttpTestServer::Redirect(std::string location) {
  Response response;
  response.status = 302;
  response.headers.emplace_back("Location", std::move(location));
  return response;
}

HttpTestServer::Response HttpTestServer::Slow(std::string body, std::size_t chunk_bytes,
                                              std::uint32_t chunk_delay_ms) {
  Response response;
  response.body = std::move(body);
  response.chunk_bytes = chunk_bytes;
  response.chunk_delay_ms = chunk_delay_ms;
  return response;
}

HttpTestServer::Response HttpTestServer::Held(std::string body, std::size_t chunk_bytes) {
  // Held reuses Slow with no delay; the held flag makes Serve wait in TakePiece instead of Pause.
  Response response = Slow(std::move(body), chunk_bytes, 0);
  response.held = true;
  return response;
}

HttpTestServer::HttpTestServer() : impl_(std::make_shared<Impl>()) {
  Impl& self = *impl_;
  self.listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (self.listener == kInvalidSocket) throw std::runtime_error("test server: no socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, which getsockname reads back below.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (bind(self.listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(self.listener, 16) != 0 ||
      getsockname(self.listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    CloseSocket(self.listener);
    throw std::runtime_error("test server: cannot listen on 127.0.0.1");
  }
  self.port = ntohs(address.sin_port);
  // The thread holds a reference into Impl, which stays alive because the destructor joins this
  // thread first.
  self.acceptor = std::thread([&self] { self.AcceptLoop(); });
}

HttpTestServer::~HttpTestServer() {
  Impl& self = *impl_;
  {
    std::lock_guard lock(self.mutex);
    // Set under the mutex so that TakePiece cannot check the flag and then begin waiting after the
    // notify below.
    self.stopping = true;
  }
  self.let_go.notify_all();
  // The acceptor is joined before the connections are swapped out, so no new connection thread can
  // be added after the swap.
  self.acceptor.join();
  CloseSocket(self.listener);
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(self.mutex);
    connections.swap(self.connections);
  }
  for (auto& connection : connections) connection.join();
}

std::uint16_t HttpTestServer::Port() const {
  return impl_->port;
}

std::string HttpTestServer::Url(std::string_view target) const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + std::string(target);
}

void HttpTestServer::Script(const std::string& target, std::vector<Response> responses) {
  std::lock_guard lock(impl_->mutex);
  // Erasing the count makes the next request of this target get the script's first response; the
  // targets list is kept.
  impl_->scripts[target] = std::move(responses);
  impl_->counts.erase(target);
}

int HttpTestServer::RequestCount(const std::string& target) const {
  std::lock_guard lock(impl_->mutex);
  const auto it = impl_->counts.find(target);
  return it == impl_->counts.end() ? 0 : it->second;
}

std::vector<std::string> HttpTestServer::Targets() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->targets;
}

void HttpTestServer::LetGo(int pieces) {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->pieces_let_go += pieces;
  }
  // Wakes every waiting held body; whichever relocks first takes the pieces.
  impl_->let_go.notify_all();
}

}  // namespace ferrow::testing
