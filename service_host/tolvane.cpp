// Tolvane, the service host: keeps the programs of "\LMMService.ini" running.
//   Tolvane -install     installs the service "Lumora Ferrow Service" (automatic start)
//   Tolvane -uninstall   removes it
//   Tolvane              runs as the service (Linux: in the foreground; SIGTERM stops it)
#include "platform/process.h"
#include "service_host/service_shell.h"

int main(int argc, char** argv) {
  ferrow::ServiceShell shell(ferrow::ServiceShell::Options{});
  return shell.StartService(ferrow::platform::CommandLineTail(argc, argv));
}
