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
  std::string channel_key;         // empty: the plain channel
  int datagrams_per_second = 200;  // 0 or below: unpaced
};

// What the link has done since it started.
struct PcLinkStats {
  std::uint64_t sent = 0;              // datagrams handed to the network
  std::uint64_t send_failures = 0;     // not packed, or refused by the socket
  std::uint64_t received = 0;          // datagrams that arrived, refused ones included
  std::uint64_t refused_keyed = 0;     // keyed channel: wrong tag, stale, replayed, no trailer
  std::uint64_t refused_packet = 0;    // not a packet, or past the 1 MiB limit
  std::uint64_t unknown = 0;           // opened and unpacked, but not a report (still handed on)
  std::uint64_t handler_failures = 0;  // the report handler threw (caught; the link goes on)
};

class PcLink {
 public:
  // `on_report` gets every datagram that opened and unpacked, parsed, with the sender's IPv4
  // address in host byte order (kUnknown reports too: the sender is there). It runs on the
  // io_context's thread; what it throws is caught and counted.
  using ReportHandler = std::function<void(std::uint32_t pc, const Report& report)>;

  // The last stamp taken from each PC is kept in `db` (table channel_stamps, created when
  // missing), so that a restarted server refuses a datagram recorded before. Binds the socket
  // at once: a bad address or a port in use throws boost::system::system_error. Port 0 in
  // the settings binds a free port (LocalPort() tells which). `db` is used on the
  // io_context's thread only and must outlive the link. Destroy the link on that thread, or
  // while the io_context does not run.
  PcLink(boost::asio::io_context& io, const PcLinkSettings& settings, Database& db,
         ReportHandler on_report);
  ~PcLink();
  PcLink(const PcLink&) = delete;
  PcLink& operator=(const PcLink&) = delete;

  // Queues a command text ("downlist", "gettasknu", "stoptask||||7\r\n9", ...) for the PC
  // (host byte order) at its port pc_port. Sealed (keyed channel) when it leaves the queue,
  // so that a long queue does not age its stamps. Any thread.
  void Send(std::uint32_t pc, const std::string& text);
  // Datagrams queued and not yet sent. Any thread.
  std::size_t Backlog() const;
  // Changes the channel key (empty: plain); stamps already taken are kept. Any thread.
  void SetChannelKey(const std::string& key);
  // Changes the pace of sending (0 or below: unpaced). Any thread.
  void SetDatagramsPerSecond(int datagrams_per_second);
  // The port the socket is bound to.
  std::uint16_t LocalPort() const;
  PcLinkStats Stats() const;

 private:
  struct Impl;
  // Shared with the socket's and the timer's pending handlers, which may run after the link
  // is gone (they then find it closed and do nothing).
  std::shared_ptr<Impl> impl_;
};

}  // namespace ferrow::server
