// The café server's HTTP file server: port 11402 of SERVERIP, serving "SyncList.ini" and
// every game's "<id>.torrent" and "<id>.idx".
#pragma once

#include <cstdint>
#include <string>

namespace ferrow::client {

inline constexpr std::int32_t kServerHttpPort = 11402;

// "http://" + ServerIP + ":11402/" + name.
std::string ServerFileUrl(const std::string& name);

// Puts another port in place of 11402 so that a test server can stand in (tests only);
// 0 goes back to 11402.
void SetServerHttpPortForTesting(std::int32_t port);

}  // namespace ferrow::client
