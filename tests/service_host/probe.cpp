/*
 * Probes installs copies of the ferrow_tlvprobe helper into a sandbox and drives them. Each copy
 * gets a ".mode" file beside it that tells it how to behave. Read parses the copy's ".log",
 * WaitForStarts polls that log, and the destructor kills every process whose name carries this
 * process's prefix. WaitUntil, ProcessRunning, AnyProcessNamed and SameFolder are the polling and
 * matching helpers the tests use.
 */
#include "tests/service_host/probe.h"

#include <filesystem>
#include <sstream>

#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/text.h"
#include "service_host/kill_app.h"

namespace ferrow::testing {
namespace fs = std::filesystem;

std::string Probes::Prefix() {
  // Computed once per process, so every name built from it carries the same prefix, and the pid
  // keeps concurrent test processes from matching each other's probes.
  static const std::string prefix = "tlvp" + std::to_string(platform::CurrentProcessId());
  return prefix;
}

Probes::~Probes() {
  // Ends every probe this process started that is still running, so that none outlives its test.
  KillApp(Prefix() + "_");
}

std::string Probes::Install(const std::string& relative, const std::string& mode) const {
  const std::string exe = platform::ExecutablePath();
  // The helper binary sits next to the running test executable.
  const std::string source =
      exe.substr(0, exe.rfind('\\')) + "\\ferrow_tlvprobe" + FERROW_EXE_SUFFIX;
  const fs::path target = sandbox_.NativeOf(relative);
  fs::create_directories(target.parent_path());
  // Overwriting lets a test install the same name again.
  fs::copy_file(platform::NativePath(source), target, fs::copy_options::overwrite_existing);
  sandbox_.WriteFile(relative + ".mode", mode);
  return sandbox_.PathOf(relative);
}

ProbeLog Probes::Read(const std::string& relative) const {
  ProbeLog log;
  // The log holds words "start <pid> <folder>", "handle <n>" and "closed", read in order.
  std::istringstream lines(sandbox_.ReadFile(relative + ".log"));
  std::string word;
  while (lines >> word) {
    if (word == "start") {
      std::uint32_t pid = 0;
      std::string folder;
      lines >> pid;
      // getline takes the rest of the line, so a folder with blanks stays whole: " C:\G x\r" is
      // trimmed to " C:\G x" and then loses its leading blank.
      std::getline(lines, folder);
      while (!folder.empty() && (folder.back() == '\r' || folder.back() == ' ')) folder.pop_back();
      log.pids.push_back(pid);
      log.folders.push_back(folder.empty() ? folder : folder.substr(1));
    } else if (word == "handle") {
      lines >> log.handle;
    } else if (word == "closed") {
      log.closed = true;
    }
  }
  return log;
}

bool Probes::WaitForStarts(const std::string& relative, std::size_t count, std::uint32_t ms) const {
  const std::string mode = sandbox_.ReadFile(relative + ".mode");
  // In these modes a start counts only once the probe has logged a nonzero handle too.
  const bool windowed = mode == "window" || mode == "hang" || mode == "linger" || mode == "held";
  return WaitUntil(
      [&] {
        const ProbeLog log = Read(relative);
        return log.pids.size() >= count && (!windowed || log.handle != 0);
      },
      ms);
}

bool WaitUntil(const std::function<bool()>& condition, std::uint32_t ms) {
  const std::uint32_t start = platform::TickCount();
  for (;;) {
    if (condition()) return true;
    // Unsigned subtraction keeps the elapsed time right even when the tick count wraps.
    if (platform::TickCount() - start >= ms) return false;
    platform::SleepMs(10);
  }
}

// Both the id and the name must match, so an id reused by another program does not count; a failed
// snapshot counts as not running.
bool ProcessRunning(std::uint32_t pid, const std::string& name) {
  const auto processes = platform::SnapshotProcesses();
  if (!processes) return false;
  for (const auto& p : *processes) {
    if (p.id == pid &&
        platform::LowerCase(p.exe_name).find(platform::LowerCase(name)) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// A failed snapshot answers false, as if no such process ran.
bool AnyProcessNamed(const std::string& name) {
  const auto processes = platform::SnapshotProcesses();
  if (!processes) return false;
  for (const auto& p : *processes) {
    if (platform::LowerCase(p.exe_name).find(platform::LowerCase(name)) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// For example "C:\A\" and "c:\a" compare equal.
bool SameFolder(std::string a, std::string b) {
  for (auto* s : {&a, &b}) {
    while (!s->empty() && s->back() == '\\') s->pop_back();
    *s = platform::LowerCase(*s);
  }
  return a == b;
}

}  // namespace ferrow::testing
