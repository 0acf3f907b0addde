#include "server/api/request_guard.h"

#include <boost/asio/ip/address.hpp>
#include <cctype>

namespace ferrow::server {
namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The host part of "host", "host:port", "[v6]" or "[v6]:port".
std::string_view HostPart(std::string_view host) {
  if (!host.empty() && host.front() == '[') {
    // An opening bracket without a closing one leaves the text whole, which then fails to parse as
    // an address.
    const std::size_t close = host.find(']');
    return close == std::string_view::npos ? host : host.substr(1, close - 1);
  }
  return host.substr(0, host.find(':'));
}

bool IsAddressOrLocalhost(std::string_view host) {
  const std::string name = Lower(HostPart(host));
  if (name == "localhost") return true;
  boost::system::error_code error;
  boost::asio::ip::make_address(name, error);
  return !error;
}

}  // namespace

std::optional<GuardRefusal> CheckRequest(std::string_view method, std::string_view host,
                                         std::string_view origin, std::string_view content_type) {
  // An empty Host passes this check.
  if (!host.empty() && !IsAddressOrLocalhost(host)) {
    return GuardRefusal{403, "the Host header must name an address"};
  }
  if (method == "GET" || method == "HEAD") return std::nullopt;
  if (!origin.empty()) {
    const std::string own = Lower(origin);
    const std::string_view rest =
        own.rfind("http://", 0) == 0 ? std::string_view(own).substr(7) : std::string_view{};
    if (rest.empty() || Lower(host) != rest) {
      return GuardRefusal{403, "requests from another origin are refused"};
    }
  }
  // Parameters and surrounding spaces are cut off, so "application/json; charset=utf-8" is
  // accepted, while a missing Content-Type gives 415.
  std::string_view type = content_type.substr(0, content_type.find(';'));
  while (!type.empty() && type.front() == ' ') type.remove_prefix(1);
  while (!type.empty() && type.back() == ' ') type.remove_suffix(1);
  if (Lower(type) != "application/json") {
    return GuardRefusal{415, "a request that changes state must be sent as application/json"};
  }
  return std::nullopt;
}

}  // namespace ferrow::server
