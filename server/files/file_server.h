// The HTTP file server PCs fetch from (port 11402): "GET /SyncList.ini", "/<id>.torrent" and
// "/<id>.idx", each answered from the Views for the requesting address, with Content-Length
// always. Asynchronous on the network thread: many PCs fetching at once cost no thread each.
// Anything else, or a path that is not exactly one of the three forms, gets 404.
#pragma once

#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "server/files/views.h"

namespace ferrow::server {

inline constexpr std::uint16_t kFileServerPort = 11402;

class FileServer {
 public:
  FileServer(boost::asio::io_context& io, const std::string& address, std::uint16_t port,
             Views& views);
  ~FileServer();
  FileServer(const FileServer&) = delete;
  FileServer& operator=(const FileServer&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ferrow::server
