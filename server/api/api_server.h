// The JSON API over HTTP/1.1 (port 11480 on loopback unless configured), asynchronous on
// the network thread. Requests are held to a header and a body limit (431 and 413 beyond
// them), idle connections are closed, and each request goes to the ApiHandler whole.
// GET /api/stream is a server-sent event stream: "status" (the whole GET /api/status
// answer) whenever it changes, checked every second, and "event" for each new event.
#pragma once

#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "server/api/api_handler.h"

namespace ferrow::server {

struct ApiServerState;

inline constexpr std::uint16_t kApiPort = 11480;

struct ApiServerOptions {
  std::string address = "127.0.0.1";
  std::uint16_t port = kApiPort;  // 0: any free port (tests)
  std::size_t header_limit = 16 * 1024;
  std::size_t body_limit = 1024 * 1024;
  int idle_seconds = 60;  // a connection silent this long in a request is closed
  int max_connections = 256;
};

class ApiServer {
 public:
  // Binds and listens at once (raises boost::system::system_error when it cannot).
  ApiServer(boost::asio::io_context& io, const ApiServerOptions& options, ApiHandler& handler);
  // Destroy on the network thread or once the io_context no longer runs.
  ~ApiServer();
  ApiServer(const ApiServer&) = delete;
  ApiServer& operator=(const ApiServer&) = delete;

  std::uint16_t Port() const;

 private:
  std::shared_ptr<ApiServerState> impl_;
};

}  // namespace ferrow::server
