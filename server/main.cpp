// ferrow-server: "run" starts the service; every other command talks to a running one.
#include <iostream>
#include <string>
#include <vector>

#include "server/cli/commands.h"
#include "server/cli/run_server.h"
#include "server/cli/server_config.h"

int main(int argc, char** argv) {
  // The program name is left out, so args[0] is the command word.
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "run") {
    ferrow::server::ServerConfig config;
    try {
      // Only the words after "run" are configuration.
      config = ferrow::server::ReadServerConfig({args.begin() + 1, args.end()});
    } catch (const ferrow::server::UsageError& e) {
      std::cerr << "ferrow-server run: " << e.what() << "\n";
      // A bad configuration exits with status 2 before the service starts.
      return 2;
    }
    return ferrow::server::RunServer(config);
  }
  // An empty argument list also lands here, together with both output streams.
  return ferrow::server::RunCommand(args, std::cout, std::cerr);
}
