// What the link's tests share: a temporary folder, a loop that runs the io_context until a
// condition holds (or a deadline passes), and a UDP peer on a loopback address that keeps
// every datagram it receives.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "protocol/packet_codec.h"
#include "tests/support/sandbox.h"

namespace ferrow::server::testing {

using Bytes = std::vector<std::uint8_t>;
namespace ip = boost::asio::ip;

// Runs `io` one handler at a time until `done` holds; false when `seconds` pass first.
inline bool RunUntil(boost::asio::io_context& io, const std::function<bool()>& done,
                     int seconds = 20) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    io.restart();
    io.run_one_for(std::chrono::milliseconds(20));
  }
  return true;
}

inline std::uint32_t HostOrder(const char* dotted) {
  return ip::make_address_v4(dotted).to_uint();
}

inline std::uint32_t NetworkOrder(const char* dotted) {
  const auto bytes = ip::make_address_v4(dotted).to_bytes();
  std::uint32_t value = 0;
  std::memcpy(&value, bytes.data(), 4);
  return value;
}

inline Bytes Pack(const std::string& text) {
  Bytes bytes = protocol::UTF8Encode(text);
  EXPECT_TRUE(protocol::CompressPacket(bytes));
  return bytes;
}

inline std::string Unpack(const Bytes& packet) {
  std::string text;
  EXPECT_TRUE(protocol::UnpackText(packet, protocol::kMaxDatagramPayload, text));
  return text;
}

class Peer {
 public:
  Peer(boost::asio::io_context& io, const char* address, std::uint16_t port = 0)
      : socket_(io, ip::udp::endpoint(ip::make_address_v4(address), port)) {
    Receive();
  }

  std::uint16_t Port() const { return socket_.local_endpoint().port(); }

  void SendTo(const Bytes& datagram, const char* address, std::uint16_t port) {
    socket_.send_to(boost::asio::buffer(datagram),
                    ip::udp::endpoint(ip::make_address_v4(address), port));
  }

  // Every datagram received so far, in order.
  std::vector<Bytes> received;

 private:
  void Receive() {
    socket_.async_receive_from(boost::asio::buffer(buffer_), from_,
                               [this](const boost::system::error_code& error, std::size_t size) {
                                 if (error == boost::asio::error::operation_aborted) return;
                                 if (!error)
                                   received.emplace_back(buffer_.begin(), buffer_.begin() + size);
                                 Receive();
                               });
  }

  ip::udp::socket socket_;
  ip::udp::endpoint from_;
  std::array<std::uint8_t, 65536> buffer_{};
};

}  // namespace ferrow::server::testing
