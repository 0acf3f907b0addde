// Copies of the test probe program (tlv_probe.cpp) in a sandbox, and what they logged.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/sandbox.h"

namespace ferrow::testing {

struct ProbeLog {
  std::vector<std::uint32_t> pids;   // one per start, in order
  std::vector<std::string> folders;  // the working folder of each start
  std::int64_t handle = 0;           // the window handle (Linux: pid) of the last start
  bool closed = false;               // the window was asked to close and did
};

class Probes {
 public:
  explicit Probes(const Sandbox& sandbox) : sandbox_(sandbox) {}
  Probes(const Probes&) = delete;
  Probes& operator=(const Probes&) = delete;
  // Kills every probe of this test run.
  ~Probes();

  // A file name unique to this test run: Prefix() + "_" + name + ".exe". Names of probes
  // must be unique, because the service host kills programs by name.
  static std::string Prefix();
  static std::string Name(const std::string& name) { return Prefix() + "_" + name + ".exe"; }

  // Copies the probe to `relative` below the sandbox with the mode (stay, exit, window,
  // hang, linger, held); returns its program-form path.
  std::string Install(const std::string& relative, const std::string& mode) const;
  ProbeLog Read(const std::string& relative) const;

  // Waits until the probe logged `count` starts (and its handle, for window modes).
  bool WaitForStarts(const std::string& relative, std::size_t count,
                     std::uint32_t ms = 30000) const;

 private:
  const Sandbox& sandbox_;
};

// True once `condition` holds, checking every 10 ms for at most `ms` milliseconds.
bool WaitUntil(const std::function<bool()>& condition, std::uint32_t ms = 10000);

// True when a process with this id runs under an executable name that contains `name`.
bool ProcessRunning(std::uint32_t pid, const std::string& name);

// True when some process runs under an executable name that contains `name`. Starting a
// program returns once it runs under its own name, so a probe in mode "stay" that was
// started shows here at once.
bool AnyProcessNamed(const std::string& name);

// Compares two program-form folder paths, ignoring letter case and a final "\".
bool SameFolder(std::string a, std::string b);

}  // namespace ferrow::testing
