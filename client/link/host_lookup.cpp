#include "client/link/host_lookup.h"

#include "client/link/mod_socket_master.h"
#include "platform/socket_api.h"
#include "platform/text.h"

namespace ferrow::client {
namespace {

constexpr std::int32_t kHostNotFound = 11001;

}  // namespace

HostLookup LookUpHost(const std::string& host) {
  HostLookup lookup;
  if (const auto address = platform::ParseIPv4(host)) {
    lookup.address = address;
    return lookup;
  }
  std::uint32_t address = 0;
  lookup.error =
      host.empty() ? kHostNotFound : platform::HostByName(platform::ToAnsi(host), address);
  if (lookup.error == 0) {
    lookup.address = address;
  } else {
    lookup.reason = GetErrorDescription(lookup.error);
  }
  return lookup;
}

}  // namespace ferrow::client
