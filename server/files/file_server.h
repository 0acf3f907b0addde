// The HTTP file server PCs fetch from (port 11402): "GET /SyncList.ini", "/<id>.torrent" and
// "/<id>.idx", each answered from the Views for the requesting address, with Content-Length
// always. Asynchronous on the network thread: many PCs fetching at once cost no thread each.
// Anything else, or a path that is not exactly one of the three forms, gets 404.
#pragma once

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "server/files/views.h"

namespace ferrow::server {

inline constexpr std::uint16_t kFileServerPort = 11402;

// What one client may hold of the server. A PC fetches its files one after another, and
// gives up on a fetch after 3 s of silence and tries twice more: it rarely holds more than
// one connection, a few while abandoned ones wait for their time-out.
struct FileServerLimits {
  std::size_t header_bytes = 8 * 1024;  // a request's header, the longest taken
  // Silence (no byte read or sent) after which a connection is closed, also between the
  // requests of a kept-alive connection and while a request's header trickles in.
  std::chrono::milliseconds timeout{30'000};
  int connections = 768;            // open at once, all addresses
  int connections_per_address = 8;  // open at once from one address
};

class FileServer {
 public:
  // Listens at address:port (port 0: any free port); raises when it cannot. Every handler
  // runs on `io`; destroy the server on the thread that runs it, or once it has stopped.
  FileServer(boost::asio::io_context& io, const std::string& address, std::uint16_t port,
             Views& views, const FileServerLimits& limits = {});
  ~FileServer();
  FileServer(const FileServer&) = delete;
  FileServer& operator=(const FileServer&) = delete;

  // The port listened at.
  std::uint16_t Port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ferrow::server
