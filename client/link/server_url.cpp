#include "client/link/server_url.h"

#include "client/runtime/globals.h"

namespace ferrow::client {
namespace {

std::int32_t testing_port = 0;

}  // namespace

std::string ServerFileUrl(const std::string& name) {
  const std::int32_t port = testing_port != 0 ? testing_port : kServerHttpPort;
  return "http://" + ServerIP + ":" + std::to_string(port) + "/" + name;
}

void SetServerHttpPortForTesting(std::int32_t port) {
  testing_port = port;
}

}  // namespace ferrow::client
