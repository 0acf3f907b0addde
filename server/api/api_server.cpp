/*
 * Serves the JSON API and server-sent event streams over HTTP with Boost.Beast on one io_context.
 * ApiServerState owns the acceptor, a one-second timer and the list of open streams. Session reads
 * one request at a time (header, an optional 100 Continue, then the body), checks it with
 * CheckRequest and routes it, then either answers through ApiHandler or hands its socket to a
 * StreamSession. Each stream gets the status when it opens; after that, every tick sends a new
 * status when its JSON text changes, plus each new event. Sessions and streams hold the state by
 * shared_ptr, and pending handlers keep it alive.
 */
#include "server/api/api_server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <deque>
#include <iostream>
#include <list>
#include <optional>

#include "server/api/json_out.h"
#include "server/api/request_guard.h"

namespace ferrow::server {

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace asio = boost::asio;
using asio::ip::tcp;
using nlohmann::json;

namespace {

// Streams that fall this far behind (a client that stopped reading) are dropped.
constexpr std::size_t kStreamBacklog = 64;

std::string_view View(beast::string_view text) {
  return {text.data(), text.size()};
}

// A request target fit for one log line: printable ASCII, the query left out, short.
std::string LoggedPath(std::string_view target) {
  std::string out;
  // The query is cut first, then 120 characters kept; anything outside printable ASCII, space
  // included, becomes '?', so a target cannot start a new log line: "/api/pcs?x=1" logs as
  // "/api/pcs".
  for (char c : target.substr(0, target.find('?')).substr(0, 120)) {
    out.push_back(c > 32 && c < 127 ? c : '?');
  }
  return out;
}

}  // namespace

class StreamSession;

struct ApiServerState : std::enable_shared_from_this<ApiServerState> {
  asio::io_context& io;
  ApiServerOptions options;
  ApiHandler& handler;
  tcp::acceptor acceptor;
  asio::steady_timer tick;
  // Counts every live Session and StreamSession; Accept refuses new sockets at the limit.
  int connections = 0;
  std::list<std::shared_ptr<StreamSession>> streams;  // open event streams
  // The status text the streams last got, compared on each tick to send only changes.
  std::string last_status;
  std::int64_t last_event = 0;
  bool closed = false;

  ApiServerState(asio::io_context& context, const ApiServerOptions& opts, ApiHandler& h)
      : io(context), options(opts), handler(h), acceptor(context), tick(context) {}

  void Accept();
  void Tick();
  // What the streams have been sent so far, set when the first stream opens: the status it
  // gets and the newest event.
  void Baseline(const std::string& status);
  // The events after `last_event`, oldest first.
  json NewEvents();
  void Broadcast(const std::string& message);
};

class StreamSession : public std::enable_shared_from_this<StreamSession> {
 public:
  StreamSession(beast::tcp_stream stream, std::shared_ptr<ApiServerState> server)
      : stream_(std::move(stream)), server_(std::move(server)) {
    // A stream counts as a connection until the object is destroyed.
    ++server_->connections;
  }
  ~StreamSession() { --server_->connections; }

  void Start(const std::string& status) {
    // No Content-Length and Connection: close: the response ends only when the socket closes.
    Send(
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
        "Connection: close\r\n\r\n");
    Send("event: status\ndata: " + status + "\n\n");
  }

  void Send(std::string message) {
    if (dead_) return;
    // A client that stopped reading lets the queue grow; at kStreamBacklog messages the stream is
    // closed rather than buffering without end.
    if (queue_.size() >= kStreamBacklog) {
      Close();
      return;
    }
    queue_.push_back(std::move(message));
    // Only the first queued message starts a write; the completion handler drains the rest, so at
    // most one async_write is pending.
    if (queue_.size() == 1) Write();
  }

  bool Dead() const { return dead_; }

 private:
  void Write() {
    // The deadline is renewed for each write; a write that stalls longer fails and closes the
    // stream.
    stream_.expires_after(std::chrono::seconds(server_->options.idle_seconds));
    asio::async_write(stream_, asio::buffer(queue_.front()),
                      [self = shared_from_this()](beast::error_code error, std::size_t) {
                        if (error) return self->Close();
                        self->queue_.pop_front();
                        if (!self->queue_.empty()) self->Write();
                      });
  }
  void Close() {
    // dead_ stops later sends, and the next tick drops the stream from the list.
    dead_ = true;
    queue_.clear();
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

  beast::tcp_stream stream_;
  std::shared_ptr<ApiServerState> server_;
  std::deque<std::string> queue_;
  bool dead_ = false;
};

namespace {

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, std::shared_ptr<ApiServerState> server)
      : stream_(std::move(socket)), server_(std::move(server)) {
    ++server_->connections;
  }
  ~Session() { --server_->connections; }

  void Read() {
    // A Beast parser handles a single message, so each request on a keep-alive connection gets a
    // fresh one.
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(server_->options.header_limit));
    parser_->body_limit(server_->options.body_limit);
    stream_.expires_after(std::chrono::seconds(server_->options.idle_seconds));
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code error, std::size_t) {
                              self->OnHeader(error);
                            });
  }

 private:
  void OnHeader(beast::error_code error) {
    if (error) return Fail(error);
    const auto& request = parser_->get();
    if (const auto length = parser_->content_length();
        length && *length > server_->options.body_limit) {
      return Reply(
          413, "the body is larger than " + std::to_string(server_->options.body_limit) + " bytes");
    }
    if (beast::iequals(request[http::field::expect], "100-continue")) {
      // Sent only after the length check passes; the text lives in a member so the buffer outlives
      // the async write.
      continue_ = std::make_shared<std::string>("HTTP/1.1 100 Continue\r\n\r\n");
      return asio::async_write(stream_, asio::buffer(*continue_),
                               [self = shared_from_this()](beast::error_code e, std::size_t) {
                                 if (e) return self->Fail(e);
                                 self->ReadBody();
                               });
    }
    ReadBody();
  }

  void ReadBody() {
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code error, std::size_t) {
                       if (error) return self->Fail(error);
                       self->Serve();
                     });
  }

  void Fail(beast::error_code error) {
    if (error == http::error::body_limit) {
      return Reply(
          413, "the body is larger than " + std::to_string(server_->options.body_limit) + " bytes");
    }
    if (error == http::error::header_limit) return Reply(431, "the header is too large");
    // Parse errors become 400, but end_of_stream and partial_message (the client closed) and
    // errors outside Beast's HTTP category, such as timeouts and resets, just close.
    if (error.category() == http::make_error_code(http::error::bad_method).category() &&
        error != http::error::end_of_stream && error != http::error::partial_message) {
      return Reply(400, "malformed HTTP request");
    }
    Close();
  }

  void Serve() {
    const auto& message = parser_->get();
    ApiRequest request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    request.body = message.body();
    // A refused request is answered and the connection closed, whatever the client asked for.
    if (const auto refusal = CheckRequest(request.method, View(message[http::field::host]),
                                          View(message[http::field::origin]),
                                          View(message[http::field::content_type]))) {
      ApiResponse response;
      response.status = refusal->status;
      response.body = {{"error", refusal->error}};
      std::cerr << "api: " << LoggedPath(request.method).substr(0, 10) << " "
                << LoggedPath(request.target) << " refused: " << refusal->error << "\n";
      return Send(response, false);
    }
    const RouteMatch route = MatchRoute(request.method, request.target);
    ApiResponse response;
    if (route.status == 200 && route.action == ApiAction::kStream) {
      // The socket moves into the stream; this Session has no pending operation left, so it ends
      // after returning.
      auto stream = std::make_shared<StreamSession>(std::move(stream_), server_);
      std::string status = DumpJson(server_->handler.Status());
      // The baseline is set only for the first stream; later streams join the same last_status and
      // last_event.
      if (server_->streams.empty()) server_->Baseline(status);
      server_->streams.push_back(stream);
      stream->Start(status);
      return;
    }
    response = server_->handler.Handle(route, request);
    // Successful GETs are not logged; every other method and every 5xx are.
    if (request.method != "GET" || response.status >= 500) {
      std::cerr << "api: " << LoggedPath(request.method).substr(0, 10) << " "
                << LoggedPath(request.target) << " -> " << response.status << "\n";
    }
    Send(response, message.keep_alive());
  }

  // A request that cannot be read further: answered and the connection closed.
  void Reply(int status, const std::string& error) {
    ApiResponse response;
    response.status = status;
    response.body = {{"error", error}};
    Send(response, false);
  }

  void Send(const ApiResponse& reply, bool keep_alive) {
    // 11 is HTTP/1.1.
    auto response = std::make_shared<http::response<http::string_body>>(
        static_cast<http::status>(reply.status), 11);
    response->set(http::field::content_type, "application/json");
    response->set(http::field::cache_control, "no-store");
    response->set("X-Content-Type-Options", "nosniff");
    if (!reply.allow.empty()) response->set(http::field::allow, reply.allow);
    response->body() = DumpJson(reply.body) + "\n";
    response->keep_alive(keep_alive);
    response->prepare_payload();
    stream_.expires_after(std::chrono::seconds(server_->options.idle_seconds));
    http::async_write(stream_, *response,
                      [self = shared_from_this(), response](beast::error_code error, std::size_t) {
                        if (error || !response->keep_alive()) return self->Close();
                        // Keep-alive loops back to read the next request on the same connection.
                        self->Read();
                      });
  }

  void Close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.close();
  }

  beast::tcp_stream stream_;
  std::shared_ptr<ApiServerState> server_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::shared_ptr<std::string> continue_;
};

}  // namespace

void ApiServerState::Accept() {
  acceptor.async_accept([self = shared_from_this()](beast::error_code error, tcp::socket socket) {
    // After the destructor ran, a completion returns without accepting again, which ends the loop.
    if (self->closed) return;
    if (!error) {
      // Over the limit, the socket is closed at once with no response.
      if (self->connections >= self->options.max_connections) {
        beast::error_code ignored;
        socket.close(ignored);
      } else {
        std::make_shared<Session>(std::move(socket), self)->Read();
      }
    }
    // Re-armed after every completion, failed accepts included.
    self->Accept();
  });
}

void ApiServerState::Tick() {
  tick.expires_after(std::chrono::seconds(1));
  tick.async_wait([self = shared_from_this()](beast::error_code error) {
    if (error || self->closed) return;
    // Dead streams are dropped here, which frees them once no write is pending.
    self->streams.remove_if([](const auto& stream) { return stream->Dead(); });
    if (!self->streams.empty()) {
      try {
        std::string status = DumpJson(self->handler.Status());
        // Compared as text, so a status is broadcast only when its JSON changes.
        if (status != self->last_status) {
          self->Broadcast("event: status\ndata: " + status + "\n\n");
          self->last_status = std::move(status);
        }
        for (const json& event : self->NewEvents()) {
          self->Broadcast("event: event\ndata: " + DumpJson(event) + "\n\n");
        }
      } catch (const std::exception& e) {
        std::cerr << "api: stream: " << e.what() << "\n";
      }
    }
    self->Tick();
  });
}

void ApiServerState::Baseline(const std::string& status) {
  last_status = status;
  last_event = 0;
  // Asks the API itself for one event and takes the id of the last row it returns; with no events
  // last_event stays 0.
  const ApiResponse newest = handler.Handle(ApiRequest{"GET", "/api/events?limit=1", {}, {}});
  if (newest.status == 200 && !newest.body.empty()) {
    last_event = newest.body.back().value("id", std::int64_t{0});
  }
}

json ApiServerState::NewEvents() {
  const ApiResponse events =
      handler.Handle(ApiRequest{"GET", "/api/events?after=" + std::to_string(last_event), {}, {}});
  if (events.status != 200) return json::array();
  for (const json& event : events.body) {
    // last_event moves to the largest id seen, so the next call asks only for later events and
    // none is sent twice.
    last_event = std::max(last_event, event.value("id", std::int64_t{0}));
  }
  return events.body;
}

void ApiServerState::Broadcast(const std::string& message) {
  for (const auto& stream : streams) stream->Send(message);
}

ApiServer::ApiServer(asio::io_context& io, const ApiServerOptions& options, ApiHandler& handler)
    : impl_(std::make_shared<ApiServerState>(io, options, handler)) {
  const tcp::endpoint endpoint(asio::ip::make_address(options.address), options.port);
  impl_->acceptor.open(endpoint.protocol());
  // reuse_address lets a restarted server bind again while old connections are still closing.
  impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  impl_->Accept();
  impl_->Tick();
}

ApiServer::~ApiServer() {
  // closed is set first so pending accept and timer handlers return instead of re-arming.
  impl_->closed = true;
  beast::error_code ignored;
  impl_->acceptor.close(ignored);
  impl_->tick.cancel();
  // Each stream holds the state and the state holds the list, so clearing it breaks the cycle.
  impl_->streams.clear();  // they hold the state: no cycle left behind
}

std::uint16_t ApiServer::Port() const {
  // With port 0 the system picks a free port, which is read back here.
  return impl_->acceptor.local_endpoint().port();
}

}  // namespace ferrow::server
