#include "platform/service.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/app_window.h"
#include "platform/event_loop.h"
#include "platform/access.h"
#include "platform/fs.h"

extern char** environ;

namespace ferrow::platform {
namespace {

namespace fs = std::filesystem;

fs::path UnitDirectory() {
  const char* dir = std::getenv("FERROW_SYSTEMD_UNIT_DIR");
  return dir != nullptr && *dir != '\0' ? fs::path(dir) : fs::path("/etc/systemd/system");
}

// Runs systemctl with the arguments, without a shell; true when it exited with 0.
bool Systemctl(std::vector<std::string> args) {
  const char* program = std::getenv("FERROW_SYSTEMCTL");
  args.insert(args.begin(), program != nullptr && *program != '\0' ? program : "systemctl");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One argument of ExecStart=: quoted, with the characters systemd treats specially
// escaped, so that a folder name with blanks or "%" stays one literal path.
std::string UnitArgument(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    if (c == '$') out += '$';
    out += c;
  }
  return out + "\"";
}

// A text for a Description= or Environment= line: one line, "%" escaped.
std::string UnitText(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n' || c == '\r') continue;
    if (c == '%') out += '%';
    out += c;
  }
  return out;
}

bool WriteText(const fs::path& file, const std::string& text) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  return !out.fail();
}

}  // namespace

std::string ServiceUnitName(const std::string& service) {
  std::string unit;
  for (const char c : service) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == ':' || c == '_' || c == '.' || c == '-';
    unit += plain ? c : '-';
  }
  return unit + ".service";
}

namespace {

// systemd waits the same time before every restart: the first of the delays.
std::string RestartLines(const ServiceRecovery& recovery) {
  if (recovery.restart_delays_ms.empty()) return "Restart=no\n";
  return "Restart=on-failure\nRestartSec=" + std::to_string(recovery.restart_delays_ms.front()) +
         "ms\n";
}

}  // namespace

bool InstallService(const ServiceIdentity& identity) {
  const std::string unit = ServiceUnitName(identity.name);
  const std::string program = ExecutablePath();
  if (!RestrictProgramFolder(program.substr(0, program.rfind('\\')))) return false;
  // The service host stops its programs itself at the stop request (the close request's
  // grace of 10 s and more), so systemd's SIGTERM goes to the main process only; whatever
  // is left once it has ended gets SIGKILL (KillMode=mixed), also when it died: no program
  // runs on without its host. A host that failed is started again.
  // The programs run as root to write any game drive, so the unit takes away what they never
  // need: new privileges, writes to the system's own folders, a shared /tmp, the kernel's
  // settings, modules and logs, and uncommon address families (netlink lists interfaces).
  std::string text = "[Unit]\nDescription=" + UnitText(identity.display_name) +
                     "\nAfter=network.target\n\n[Service]\nType=simple\nExecStart=" +
                     UnitArgument(NativePath(ExecutablePath())) +
                     "\nKillMode=mixed\nTimeoutStopSec=60\n" + RestartLines(identity.recovery) +
                     "NoNewPrivileges=yes\nProtectSystem=full\nPrivateTmp=yes\n"
                     "ProtectKernelTunables=yes\nProtectKernelModules=yes\nProtectKernelLogs=yes\n"
                     "ProtectControlGroups=yes\nProtectClock=yes\nProtectHostname=yes\n"
                     "RestrictSUIDSGID=yes\nRestrictRealtime=yes\nLockPersonality=yes\n"
                     "SystemCallArchitectures=native\n"
                     "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK\n";
  if (identity.start_type == 2) text += "\n[Install]\nWantedBy=multi-user.target\n";
  if (!WriteText(UnitDirectory() / unit, text)) return false;
  Systemctl({"daemon-reload"});
  return identity.start_type != 2 || Systemctl({"enable", unit});
}

bool StoreServiceParameter(const std::string& service, const std::string& section,
                           const std::string& name, const std::string& value) {
  if (section.find_first_of("/\\") != std::string::npos) return false;
  const fs::path dropin = UnitDirectory() / (ServiceUnitName(service) + ".d") / (section + ".conf");
  if (!WriteText(dropin,
                 "[Service]\nEnvironment=" + UnitArgument(UnitText(name + "=" + value)) + "\n")) {
    return false;
  }
  Systemctl({"daemon-reload"});
  return true;
}

bool UninstallService(const std::string& service) {
  const std::string unit = ServiceUnitName(service);
  const fs::path file = UnitDirectory() / unit;
  std::error_code ec;
  if (!fs::exists(file, ec)) return false;
  Systemctl({"disable", unit});
  fs::remove_all(UnitDirectory() / (unit + ".d"), ec);
  const bool removed = fs::remove(file, ec);
  Systemctl({"daemon-reload"});
  return removed;
}

ServiceRun RunAsService(const std::string& service, ServiceRequests requests) {
  auto& loop = EventLoop::Current();
  // SIGTERM (systemctl stop) and SIGINT reach the loop as the close of the program's
  // window, once.
  AppWindow window(service, [&requests] {
    if (requests.on_stop) requests.on_stop();
  });
  loop.Post([&requests] {
    if (requests.on_start) requests.on_start();
  });
  return ServiceRun{loop.Run(), std::nullopt};
}

void WriteServiceLogEntry(const std::string& service, std::uint16_t type, std::int32_t id,
                          const std::string& text) {
  // The journal reads "<n>" at the start of a line as its priority: 3 error, 4 warning,
  // 6 information. The shell writes its failures with type 0.
  const int priority = type == 2 ? 4 : (type == 4 || type == 8 || type == 16) ? 6 : 3;
  std::string line = text;
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  std::fprintf(stderr, "<%d>%s: event %d: %s\n", priority, service.c_str(), id, line.c_str());
  std::fflush(stderr);
}

}  // namespace ferrow::platform
