// The operator's settings, kept in the database (table settings, one row per key) and
// changed through the API. Every value has a default, so a new server runs as it is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/store/database.h"

namespace ferrow::server {

// MAXSPEED (units of 128 KB/s, 0: no cap) and MAXTASK (0: start nothing) for the PCs.
struct PcProfile {
  int max_speed = 0;
  int max_task = 1;
};

struct Settings {
  std::string drive_set = "D";  // DRIVESET of the sync list (its last character: the drive)
  bool delete_first = false;    // DELFIRST
  int peer_port = 11443;        // PORT: the seeder's port, below 32768
  // The seeder's upload cap in bytes per second (0: none); by default about 1.1 PC links
  // of 1 Gbit/s.
  std::int64_t upload_cap = 137'500'000;
  PcProfile day;
  PcProfile night;
  int night_from_hour = 0;           // night runs from this local hour ...
  int night_to_hour = 0;             // ... to this one; equal hours: no night profile
  std::vector<std::string> subnets;  // "192.168.1.0/24": swept for PCs every minute
  std::string channel_key;           // empty: the plain channel; never shown back
};

// An IPv4 subnet in CIDR form ("192.168.1.0/24"), of at most 65536 addresses: the host
// addresses to sweep, first to last (host byte order; the network and broadcast addresses are
// left out below /31).
struct Subnet {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
};
// Nothing when the text is not a dotted IPv4 address, "/", and a prefix of 16 to 32.
std::optional<Subnet> ParseSubnet(std::string_view text);

// The settings as kept; defaults for keys never set (and for a value kept that no longer
// parses).
Settings LoadSettings(Database& db);
// Raises std::invalid_argument for a value out of range (a PORT of 32768 or more, a drive
// set without a letter at its end, a subnet that does not parse, ...).
void SaveSettings(Database& db, const Settings& settings);

}  // namespace ferrow::server
