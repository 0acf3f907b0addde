// One rule for turning a configured host (SERVERIP, an entry of TRUSTEDSENDERS) into an
// IPv4 address: a dotted address is taken as it is, anything else is looked up by name
// (blocking) each time it is asked, so that a host name follows the café's name service.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ferrow::client {

struct HostLookup {
  std::optional<std::uint32_t> address;  // network byte order, as platform::ParseIPv4
  std::int32_t error = 0;                // the socket error number when there is no address
  std::string reason;                    // its description; empty with an address
};

// An empty host has no address (error 11001, "Host not found.").
HostLookup LookUpHost(const std::string& host);

}  // namespace ferrow::client
