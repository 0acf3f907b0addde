// The command texts the fleet sends to PCs (fields as the client reads them, 1-based, "|"
// between them).
#pragma once

#include <string>
#include <vector>

#include "server/store/settings.h"

namespace ferrow::server {

// "downlist", or with the channel key "downlist|<SHA-256 hex of the list's bytes>".
std::string DownlistCommand(const std::string& list_bytes, bool keyed);
// "stoptask||||<id>\r\n...": field 5 holds the ids, one a line.
std::string StopTaskCommand(const std::vector<int>& games);
// "p2pinfo|<MAXTASK>|<MAXSPEED>" (0 tasks holds new starts; speed in 128 KB/s).
std::string P2pInfoCommand(const PcProfile& profile);
// "getclientstate|free|space|<drive letter>": fields 2 and 3 come back as sent.
std::string ClientStateCommand(const std::string& drive_set);
// "delgame|<folder on the PC>": the DRIVESET letter takes the place of the path's drive.
std::string DelGameCommand(const std::string& drive_set, const std::string& path);

}  // namespace ferrow::server
