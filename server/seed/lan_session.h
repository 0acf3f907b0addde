// The settings of a libtorrent session on the café's LAN, the seeder's and any peer's that
// stands in for a PC: it listens at "ip:port", finds peers only through the addresses it is
// given and peer exchange (no DHT, local discovery, UPnP or NAT-PMP), speaks TCP alone as
// the PCs' engine does, takes several peers from one address, and posts no alerts.
#pragma once

#include <libtorrent/settings_pack.hpp>
#include <string>

namespace ferrow::server {

libtorrent::settings_pack LanSessionSettings(const std::string& listen);

}  // namespace ferrow::server
