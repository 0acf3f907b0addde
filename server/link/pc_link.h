// The main service's UDP endpoint: one socket at SERVERIP:11441 that sends commands to PCs
// (port 11442) and receives their answers and reports. With a channel key every datagram is
// sealed and opened in the keyed form, with the last stamp taken kept per PC. Sends are
// paced (about 200 datagrams a second) so that a wave of commands does not flood the LAN.
// Runs on the server's network thread (the io_context given).
#pragma once

#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "server/link/reports.h"
#include "server/store/database.h"

namespace ferrow::server {

inline constexpr std::uint16_t kMainServicePort = 11441;
inline constexpr std::uint16_t kClientCommandPort = 11442;

struct PcLinkSettings {
  std::string address;  // the server's address the PCs have as SERVERIP
  std::uint16_t port = kMainServicePort;
  std::uint16_t pc_port = kClientCommandPort;
  std::string channel_key;  // empty: the plain channel
  int datagrams_per_second = 200;
};

class PcLink {
 public:
  // `on_report` gets every datagram that opened and unpacked, parsed, with the sender's IPv4
  // address in host byte order.
  using ReportHandler = std::function<void(std::uint32_t pc, const Report& report)>;

  // The last stamp taken from each PC is kept in `db` (table channel_stamps), so that a
  // restarted server refuses a datagram recorded before.
  PcLink(boost::asio::io_context& io, const PcLinkSettings& settings, Database& db,
         ReportHandler on_report);
  ~PcLink();
  PcLink(const PcLink&) = delete;
  PcLink& operator=(const PcLink&) = delete;

  // Queues a command text ("downlist", "gettasknu", "stoptask||||7\r\n9", ...) for the PC.
  void Send(std::uint32_t pc, const std::string& text);
  // Datagrams queued and not yet sent.
  std::size_t Backlog() const;
  // Changes the channel key (empty: plain); stamps already taken are kept.
  void SetChannelKey(const std::string& key);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ferrow::server
