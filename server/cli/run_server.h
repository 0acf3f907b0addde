// `ferrow-server run`: the service itself. Opens the data folder and its database, wires
// the catalogue, the seeder, the PC link, the fleet, the file server and the API on one
// network thread with a 1 s fleet tick, and runs until SIGTERM or SIGINT. One line on
// stderr (the journal) per notable event.
#pragma once

#include "server/cli/server_config.h"

namespace ferrow::server {

// Exit status: 0 after a clean stop, 1 when the service could not start.
int RunServer(const ServerConfig& config);

}  // namespace ferrow::server
