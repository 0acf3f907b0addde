/*
 * Serves the sync list and per-game files over HTTP with Boost.Beast, with every handler on one
 * io_context. FileServer::Impl accepts connections, counts them in a Shared block against the
 * total and per-address limits, and starts a Session for each one. A Session reads a request, asks
 * Views for the bytes or a file path, writes the response in pieces, then reads again. Shared is
 * held by shared_ptr from the server and from every Session, so queued handlers can still reach it
 * after the server is destroyed; they check `closed` first and then stop.
 */
#include "server/files/file_server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <filesystem>
#include <map>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "server/files/file_route.h"
#include "server/files/streamed_file_body.h"

namespace ferrow::server {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

class Session;

// What the listener and its connections share. Connections outlive the server object while
// their handlers wait in the io_context; `closed` tells them it is gone.
struct Shared {
  // Handlers use it only after checking that `closed` is still false.
  Views* views = nullptr;
  FileServerLimits limits;
  bool closed = false;
  // Raised in Admit and lowered in the Session destructor. An address's entry is erased when it
  // falls to zero, so the map holds only addresses that have open connections.
  int open = 0;
  std::map<std::uint32_t, int> open_by_address;
  // Weak references let the server's destructor reach live sessions without keeping them alive.
  // Each Session adds itself in Start and removes itself when destroyed.
  std::unordered_map<Session*, std::weak_ptr<Session>> sessions;
};

http::response<http::string_body> TextResponse(http::status status, unsigned version,
                                               const char* text) {
  http::response<http::string_body> response(status, version);
  response.set(http::field::content_type, "text/plain");
  response.body() = text;
  response.prepare_payload();
  return response;
}

// One client connection: requests are read one after another (kept alive as the client
// asks) and each response is written in pieces, the time-out restarting with each piece, so
// a slow but steady reader is served and a silent one is dropped.
class Session : public std::enable_shared_from_this<Session> {
 public:
  // The read buffer's maximum size is the header limit, so an oversized header fails the read
  // instead of growing the buffer.
  Session(tcp::socket socket, std::uint32_t address, std::shared_ptr<Shared> shared)
      : stream_(std::move(socket)),
        buffer_(shared->limits.header_bytes),
        address_(address),
        shared_(std::move(shared)) {}

  ~Session() {
    shared_->sessions.erase(this);
    --shared_->open;
    // Admit raised these counts before the session existed, so this destructor is the only place
    // that lowers them.
    if (--shared_->open_by_address[address_] == 0) shared_->open_by_address.erase(address_);
  }

  void Start() {
    // This is done here and not in the constructor, because weak_from_this is empty until a
    // shared_ptr owns the object.
    shared_->sessions.emplace(this, weak_from_this());
    Read();
  }

  // Ends a connection after its last response: the client reads it whole before the end.
  void Finish() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  void Close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
  }

 private:
  void Read() {
    // Each request gets a fresh parser, because a Beast parser takes one message only, and its
    // header limit must be set again every time.
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(shared_->limits.header_bytes));
    // The time-out covers both the wait for the next request on a kept-alive connection and a
    // header that trickles in.
    stream_.expires_after(shared_->limits.timeout);
    http::async_read(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnRead(ec); });
  }

  void OnRead(beast::error_code ec) {
    // The server is gone: the session touches nothing more and ends when its last handler releases
    // it.
    if (shared_->closed) return;
    // These are the ordinary ends of a connection: the client closing, silence past the time-out,
    // cancellation, or a reset. They close without a reply.
    if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
        ec == net::error::operation_aborted || ec == net::error::connection_reset ||
        ec == net::error::eof) {
      return Close();
    }
    if (ec) {  // a request that cannot be taken: say so once, then close
      // HTTP/1.1 is assumed because the request's own version may never have been parsed.
      auto response = TextResponse(http::status::bad_request, 11, "bad request\n");
      response.keep_alive(false);
      return Send(std::move(response), false);
    }
    Answer(parser_->get());
  }

  void Answer(const http::request<http::empty_body>& request) {
    const unsigned version = request.version();
    const bool keep_alive = request.keep_alive();
    const bool head = request.method() == http::verb::head;
    if (!head && request.method() != http::verb::get) {
      auto response = TextResponse(http::status::method_not_allowed, version, "not allowed\n");
      response.set(http::field::allow, "GET, HEAD");
      response.keep_alive(keep_alive);
      return Send(std::move(response), false);
    }
    const std::optional<FileTarget> target =
        RouteFileTarget(std::string_view(request.target().data(), request.target().size()));
    // Control falls through to the 404 when the target names nothing, when Views returns nothing,
    // or when the file cannot be opened.
    if (target && target->kind == FileTarget::Kind::kSyncList) {
      if (std::optional<std::string> list = shared_->views->SyncList(address_)) {
        return SendBytes(std::move(*list), version, keep_alive, head);
      }
    } else if (target) {
      const ServedKind kind =
          target->kind == FileTarget::Kind::kTorrent ? ServedKind::kTorrent : ServedKind::kIndex;
      if (std::optional<std::filesystem::path> path =
              shared_->views->File(address_, target->game, kind)) {
        if (SendFile(*path, version, keep_alive, head)) return;
      }
    }
    auto response = TextResponse(http::status::not_found, version, "not found\n");
    response.keep_alive(keep_alive);
    Send(std::move(response), false);
  }

  void SendBytes(std::string list, unsigned version, bool keep_alive, bool head) {
    // HEAD gets only the length that a GET would send.
    if (head) return SendHead(list.size(), version, keep_alive);
    http::response<http::string_body> response(http::status::ok, version);
    response.set(http::field::content_type, "application/octet-stream");
    response.body() = std::move(list);
    response.prepare_payload();
    response.keep_alive(keep_alive);
    Send(std::move(response), true);
  }

  // False when the file cannot be opened as a regular file (the caller answers 404).
  bool SendFile(const std::filesystem::path& path, unsigned version, bool keep_alive, bool head) {
    std::error_code status_error;
    // The error_code overload does not throw, so a missing path or a directory simply yields false
    // and the caller answers 404.
    if (!std::filesystem::is_regular_file(path, status_error)) return false;
    StreamedFileBody::value_type body;
    beast::error_code ec;
    body.file.open(path.string().c_str(), beast::file_mode::scan, ec);
    if (ec) return false;
    // This size becomes the Content-Length, and the body writer stops after exactly that many
    // bytes.
    body.size = body.file.size(ec);
    if (ec) return false;
    if (head) {
      SendHead(body.size, version, keep_alive);
      return true;
    }
    http::response<StreamedFileBody> response(http::status::ok, version);
    response.set(http::field::content_type, "application/octet-stream");
    response.body() = std::move(body);
    response.prepare_payload();
    response.keep_alive(keep_alive);
    // A file response is not a list, so Views is not told when it has been sent.
    Send(std::move(response), false);
    return true;
  }

  void SendHead(std::uint64_t size, unsigned version, bool keep_alive) {
    http::response<http::empty_body> response(http::status::ok, version);
    response.set(http::field::content_type, "application/octet-stream");
    // Content-Length is set by hand because the empty body carries no size of its own.
    response.content_length(size);
    response.keep_alive(keep_alive);
    Send(std::move(response), false);
  }

  template <class Body>
  struct Outgoing {
    // The serializer refers to the response member, which is declared before it and so is built
    // first. Outgoing lives behind a shared_ptr, so neither moves while writes are pending.
    explicit Outgoing(http::response<Body>&& message) : response(std::move(message)) {}
    http::response<Body> response;
    http::response_serializer<Body> serializer{response};
  };

  // `list`: the response is a list; the Views hear when it has been sent whole.
  template <class Body>
  void Send(http::response<Body>&& response, bool list) {
    WriteSome(std::make_shared<Outgoing<Body>>(std::move(response)), list);
  }

  template <class Body>
  void WriteSome(std::shared_ptr<Outgoing<Body>> out, bool list) {
    // The time-out restarts with each piece, so it measures silence and not the whole transfer.
    stream_.expires_after(shared_->limits.timeout);
    http::async_write_some(
        stream_, out->serializer,
        [self = shared_from_this(), out, list](beast::error_code ec, std::size_t) {
          if (self->shared_->closed) return;
          if (ec) return self->Close();
          // The serializer still has bytes to send: write the next piece with the same Outgoing.
          if (!out->serializer.is_done()) return self->WriteSome(out, list);
          // Views hears of a list only once its last byte has been handed to the socket.
          if (list) self->shared_->views->ListServed(self->address_);
          // Without keep-alive only the sending side is shut, and the next read is never started.
          if (!out->response.keep_alive()) return self->Finish();
          self->Read();
        });
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> parser_;
  const std::uint32_t address_;
  const std::shared_ptr<Shared> shared_;
};

}  // namespace

struct FileServer::Impl {
  Impl(net::io_context& io, std::shared_ptr<Shared> state)
      : acceptor(io), retry(io), shared(std::move(state)) {}

  void Accept() {
    // The Shared copy is captured so that the `closed` check reads live memory even after Impl is
    // gone; `this` is used only after that check passes.
    acceptor.async_accept([this, shared = shared](beast::error_code ec, tcp::socket socket) {
      if (shared->closed || ec == net::error::operation_aborted) return;
      if (ec) {
        // Out of descriptors or the like: try again shortly rather than spin.
        retry.expires_after(std::chrono::milliseconds(100));
        retry.async_wait([this, shared](beast::error_code wait_error) {
          if (!shared->closed && !wait_error) Accept();
        });
        return;
      }
      Admit(std::move(socket));
      Accept();
    });
  }

  // Over a limit the connection is closed at once: the client tries again, and a flood from
  // one address leaves room for the others.
  void Admit(tcp::socket socket) {
    beast::error_code ec;
    const tcp::endpoint peer = socket.remote_endpoint(ec);
    // Counts are keyed by a 32-bit IPv4 address, so peers that are not IPv4 are dropped, and the
    // socket closes as it leaves scope.
    if (ec || !peer.address().is_v4()) return;
    const std::uint32_t address = peer.address().to_v4().to_uint();
    if (shared->open >= shared->limits.connections ||
        shared->open_by_address[address] >= shared->limits.connections_per_address) {
      // operator[] in the test above inserts a zero entry for a new address; it is removed so that
      // refused addresses leave no trace.
      if (shared->open_by_address[address] == 0) shared->open_by_address.erase(address);
      socket.close(ec);
      return;
    }
    ++shared->open;
    ++shared->open_by_address[address];
    // The Session is owned only by the shared_ptrs its pending handlers capture.
    std::make_shared<Session>(std::move(socket), address, shared)->Start();
  }

  tcp::acceptor acceptor;
  net::steady_timer retry;
  std::shared_ptr<Shared> shared;
};

FileServer::FileServer(net::io_context& io, const std::string& address, std::uint16_t port,
                       Views& views, const FileServerLimits& limits) {
  auto shared = std::make_shared<Shared>();
  shared->views = &views;
  shared->limits = limits;
  impl_ = std::make_unique<Impl>(io, std::move(shared));
  const tcp::endpoint endpoint(net::ip::make_address(address), port);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(net::socket_base::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  // This can throw, and so can the open and bind above; this is how the constructor raises when it
  // cannot listen.
  impl_->acceptor.listen(net::socket_base::max_listen_connections);
  impl_->Accept();
}

FileServer::~FileServer() {
  Shared& shared = *impl_->shared;
  // Set first, so that handlers run for the aborted operations below return without touching the
  // server.
  shared.closed = true;
  beast::error_code ignored;
  impl_->acceptor.close(ignored);
  impl_->retry.cancel();
  // Handlers still queued hold their sessions; the sockets close now.
  std::vector<std::weak_ptr<Session>> sessions;
  // Copied out first, because releasing a locked pointer could destroy its session, whose
  // destructor erases from the map being walked.
  for (const auto& [session, weak] : shared.sessions) sessions.push_back(weak);
  for (const auto& weak : sessions) {
    if (const auto alive = weak.lock()) alive->Close();
  }
}

std::uint16_t FileServer::Port() const {
  // With port 0 this reports the port the system picked at bind.
  return impl_->acceptor.local_endpoint().port();
}

}  // namespace ferrow::server
