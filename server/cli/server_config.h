// The settings `ferrow-server run` starts with: an INI file's [server] section, overridden
// by the command line's flags.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace ferrow::server {

// A command line that does not read (exit status 2).
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct HostPort {
  std::string host;
  std::uint16_t port = 0;
};
// "HOST:PORT" (an IPv4 address or a name, a port 1..65535); raises UsageError.
HostPort ParseHostPort(const std::string& text);

struct ServerConfig {
  std::string data = "/var/lib/ferrow-server";
  std::string address;  // the SERVERIP the PCs have; required
  HostPort api{"127.0.0.1", 11480};
  std::uint16_t http_port = 11402;
  std::uint16_t udp_port = 11441;
  std::uint16_t pc_port = 11442;
};

// Reads "run"'s arguments (those after "run"): --config FILE first, then the flags over it.
// Raises UsageError for an unknown flag, a missing value, a file that cannot be read, a
// bad port or address, or no address at all.
ServerConfig ReadServerConfig(const std::vector<std::string>& args);

}  // namespace ferrow::server
