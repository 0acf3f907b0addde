// What keeps a web page in a browser on the server's machine (or the operator's) from
// driving the API behind the operator's back, checked before any handler runs:
// - the Host header must name an address or "localhost", never a domain name, so that a
//   page whose name is made to resolve to this server (DNS rebinding) is refused;
// - a request that changes state must carry a JSON body type, which a page can only send
//   after a CORS preflight that this server never grants;
// - an Origin header, when a browser sends one with such a request, must be this server's.
// The web console will add its sessions and CSRF token on top of these.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ferrow::server {

struct GuardRefusal {
  int status = 403;
  std::string error;
};

std::optional<GuardRefusal> CheckRequest(std::string_view method, std::string_view host,
                                         std::string_view origin, std::string_view content_type);

}  // namespace ferrow::server
