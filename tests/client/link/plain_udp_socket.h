// A UDP socket bound the plain way, straight through the system (no exclusive use asked
// for): what another user's program on the PC would do to take the client's command port.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstdint>

namespace ferrow::testing {

class PlainUdpSocket {
 public:
  PlainUdpSocket() {
#ifdef _WIN32
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
#endif
    socket_ = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  }
  PlainUdpSocket(const PlainUdpSocket&) = delete;
  PlainUdpSocket& operator=(const PlainUdpSocket&) = delete;
  ~PlainUdpSocket() {
#ifdef _WIN32
    closesocket(socket_);
    WSACleanup();
#else
    close(socket_);
#endif
  }

  // True when the socket could be bound to `address` (dotted IPv4) and `port`.
  bool Bind(const char* address, int port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    sa.sin_addr.s_addr = inet_addr(address);
    return ::bind(socket_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
  }

 private:
#ifdef _WIN32
  SOCKET socket_ = INVALID_SOCKET;
#else
  int socket_ = -1;
#endif
};

}  // namespace ferrow::testing
