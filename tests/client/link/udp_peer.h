// A UDP peer on loopback for the link tests: it stands for the café server's main service.
// It speaks the packet format with its own encoder and decoder written directly on zlib,
// so that the client's codec is checked against an independent implementation.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/socket_api.h"

namespace ferrow::testing {

using Datagram = std::vector<std::uint8_t>;

inline std::uint16_t Net16(int port) {
  const auto p = static_cast<std::uint16_t>(port);
  return static_cast<std::uint16_t>(((p & 0xFF) << 8) | (p >> 8));  // the machines are x86-64
}

inline int Host16(std::uint16_t net) {
  return ((net & 0xFF) << 8) | (net >> 8);
}

// The packet of a text: L (UTF-8 length + 1, little-endian), four zero bytes, zlib stream.
inline Datagram EncodePacket(const std::string& text) {
  std::string payload = text;
  payload.push_back('\0');
  uLongf size = compressBound(static_cast<uLong>(payload.size()));
  Datagram packet(8 + size);
  if (compress(packet.data() + 8, &size, reinterpret_cast<const Bytef*>(payload.data()),
               static_cast<uLong>(payload.size())) != Z_OK) {
    throw std::runtime_error("compress failed");
  }
  packet.resize(8 + size);
  const auto length = static_cast<std::uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) packet[i] = static_cast<std::uint8_t>(length >> (8 * i));
  return packet;
}

// The text of a packet, or nothing when it is not a well-formed one: the header's length
// must match the inflated payload, which must end in its zero byte.
inline std::optional<std::string> DecodePacket(const Datagram& packet) {
  if (packet.size() < 9) return std::nullopt;
  const std::uint32_t length =
      packet[0] | packet[1] << 8 | packet[2] << 16 | static_cast<std::uint32_t>(packet[3]) << 24;
  if (length == 0 || length > (1u << 20)) return std::nullopt;
  std::string payload(length, '\0');
  uLongf size = length;
  if (uncompress(reinterpret_cast<Bytef*>(payload.data()), &size, packet.data() + 8,
                 static_cast<uLong>(packet.size() - 8)) != Z_OK ||
      size != length || payload.back() != '\0') {
    return std::nullopt;
  }
  payload.pop_back();
  return payload;
}

// Runs the event loop until `done` holds or `ms` pass; returns `done()`.
inline bool PumpUntil(const std::function<bool()>& done, std::uint32_t ms = 3000) {
  const std::uint32_t start = platform::TickCount();
  while (!done()) {
    if (static_cast<std::uint32_t>(platform::TickCount() - start) >= ms) return false;
    platform::EventLoop::Current().ProcessPending();
    platform::SleepMs(1);
  }
  return true;
}

// A blocking UDP socket bound to `address`:0 (an address of 127.0.0.0/8).
class UdpPeer {
 public:
  explicit UdpPeer(const std::string& address = "127.0.0.1") : address_(address) {
    platform::SocketsStartup();
    socket_ = platform::OpenSocket(true);
    platform::SocketAddress local{*platform::ParseIPv4(address), 0};
    if (socket_ == platform::kNoSocket || platform::BindSocket(socket_, local) != 0 ||
        platform::LocalAddress(socket_, local) != 0) {
      throw std::runtime_error("peer socket failed");
    }
    port_ = Host16(local.port);
  }
  UdpPeer(const UdpPeer&) = delete;
  UdpPeer& operator=(const UdpPeer&) = delete;
  ~UdpPeer() {
    platform::CloseSocket(socket_);
    platform::SocketsCleanup();
  }

  int Port() const { return port_; }
  const std::string& Address() const { return address_; }

  void SendRaw(const Datagram& bytes, int port, const std::string& to = "127.0.0.1") {
    platform::SendTo(socket_, bytes.data(), static_cast<int>(bytes.size()),
                     {*platform::ParseIPv4(to), Net16(port)});
  }
  void Send(const std::string& text, int port) { SendRaw(EncodePacket(text), port); }

  // The next datagram, waiting up to `ms` while the test thread's event loop runs (the
  // client answers from it). Nothing when none came.
  std::optional<Datagram> ReceiveRaw(std::uint32_t ms = 3000) {
    const std::uint32_t start = platform::TickCount();
    for (;;) {
      platform::EventLoop::Current().ProcessPending();
      std::uint32_t pending = 0;
      if (platform::PendingBytes(socket_, pending) == 0 && pending > 0) {
        Datagram bytes(65536);
        platform::SocketAddress sender;
        const int n =
            platform::ReceiveFrom(socket_, bytes.data(), static_cast<int>(bytes.size()), sender);
        if (n >= 0) {
          bytes.resize(static_cast<std::size_t>(n));
          last_sender_port_ = Host16(sender.port);
          return bytes;
        }
      }
      if (static_cast<std::uint32_t>(platform::TickCount() - start) >= ms) return std::nullopt;
      platform::SleepMs(1);
    }
  }

  // The next text; "<undecodable>" for a datagram that is not a valid packet.
  std::optional<std::string> Receive(std::uint32_t ms = 3000) {
    const auto bytes = ReceiveRaw(ms);
    if (!bytes) return std::nullopt;
    return DecodePacket(*bytes).value_or("<undecodable>");
  }

  // Sends a command and returns the first reply.
  std::optional<std::string> Ask(const std::string& text, int port, std::uint32_t ms = 3000) {
    Send(text, port);
    return Receive(ms);
  }

  int LastSenderPort() const { return last_sender_port_; }

 private:
  std::string address_;
  platform::SocketHandle socket_ = platform::kNoSocket;
  int port_ = 0;
  int last_sender_port_ = 0;
};

// A local UDP port that was free a moment ago.
inline int FreeUdpPort() {
  UdpPeer probe;
  return probe.Port();
}

}  // namespace ferrow::testing
