// The command line's side of the JSON API: one request, one answer, over a connection of
// its own (the server is on the same machine or LAN; a plain blocking client is enough).
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "server/cli/server_config.h"

namespace ferrow::server {

// The server could not be reached or answered something that is not HTTP and JSON.
class ApiUnreachable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ApiReply {
  int status = 0;
  nlohmann::json body;
};

ApiReply CallApi(const HostPort& api, std::string_view method, const std::string& target,
                 const std::optional<nlohmann::json>& body = std::nullopt);

// A query parameter value with everything but unreserved characters %-escaped.
std::string QueryEscape(std::string_view text);

}  // namespace ferrow::server
