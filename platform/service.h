// Running a program as a system service.
//
// Windows: the service control manager (CreateService / DeleteService, the service's
// registry key, StartServiceCtrlDispatcher, ReportEvent into the application event log).
// Linux: a systemd unit. Install writes <unit dir>/<unit> and runs "systemctl enable";
// the unit directory is $FERROW_SYSTEMD_UNIT_DIR, else /etc/systemd/system, and the
// systemctl program is $FERROW_SYSTEMCTL, else "systemctl" on the PATH (tests point both
// elsewhere). The unit name is the service name with every character other than letters,
// digits and ":_.-" replaced by "-", plus ".service". Running as the service means running
// in the foreground; the stop request is SIGTERM (or SIGINT). Log entries go to standard
// error with a priority prefix ("<3>"), which the journal stores with that priority.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ferrow::platform {

// What the service manager does when the service fails: it dies, or stops with a non-zero
// exit code.
struct ServiceRecovery {
  // The wait before each restart, one per failure in a row; the last one repeats. Linux
  // (systemd: Restart=on-failure) waits the first one every time.
  std::vector<std::uint32_t> restart_delays_ms;
  // Seconds without a failure after which the failures are counted anew (Windows only).
  std::uint32_t reset_after_s = 0;
};

struct ServiceIdentity {
  std::string name;
  std::string display_name;
  std::uint32_t start_type = 2;  // automatic start
  ServiceRecovery recovery;      // no delays: no restart
};

struct ServiceFailure {
  std::int32_t number;
  std::string description;
};

// Installs the running executable as the service with its recovery after failures; a
// service of that name installed before is brought up to date (an upgrade). True when
// installing succeeded. The service runs the programs of the executable's folder and reads
// their settings there with the system's rights, so that folder is first made writable by
// administrators only (RestrictProgramFolder); installing fails when that cannot be done.
bool InstallService(const ServiceIdentity& identity);

// Stores a text setting among the service's own settings (Windows: the value `name` of
// the subkey `section` of the service's registry key; Linux: Environment="<name>=<value>"
// in the drop-in <unit>.d/<section>.conf). True on success.
bool StoreServiceParameter(const std::string& service, const std::string& section,
                           const std::string& name, const std::string& value);

// Removes the service (Linux: disables the unit and deletes its files); true on success.
// A running service runs on until it stops.
bool UninstallService(const std::string& service);

// The name of the systemd unit of a service (Linux; Windows returns the name unchanged).
std::string ServiceUnitName(const std::string& service);

struct ServiceRequests {
  std::function<void()> on_start;  // the start request, answered as successful already
  std::function<void()> on_stop;   // the stop request (also at system shutdown)
};

// Runs the calling thread's EventLoop as the service until the loop quits, and returns its
// quit code. The requests arrive as handlers on the loop thread. Windows reports the start
// as successful before on_start runs, a pending stop (with room for a slow stop) before
// on_stop runs, and the stopped state when the loop has quit: a non-zero quit code as the
// service-specific exit code (dwWin32ExitCode ERROR_SERVICE_SPECIFIC_ERROR), which counts
// as a failure for the recovery. Linux: the quit code becomes the process's exit code.
// Nothing is run when the program cannot connect to the service manager (Windows: it was
// not started by it); the failure is returned instead.
struct ServiceRun {
  int exit_code = 0;
  std::optional<ServiceFailure> failure;
};
ServiceRun RunAsService(const std::string& service, ServiceRequests requests);

// Writes one log entry on behalf of the service: `type` is the Windows event type (0
// success, 1 error, 2 warning, 4 information), `id` the event identifier. Failures are
// ignored.
void WriteServiceLogEntry(const std::string& service, std::uint16_t type, std::int32_t id,
                          const std::string& text);

}  // namespace ferrow::platform
