// A program for the service host's tests to start, watch and stop. It appends what happens
// to "<its own path>.log" and behaves as "<its own path>.mode" says:
//   stay    (default) runs until killed;
//   exit    ends at once;
//   window  opens a hidden window and ends when the window is asked to close;
//   hang    opens a hidden window but never handles its messages (nor SIGTERM on Linux);
//   linger  opens a hidden window and logs the close request, but runs on;
//   held    opens a hidden window and, asked to close, logs it but ends only once the file
//           "<its own path>.go" exists (the test decides when);
//   list X  logs "listed", then "process <name>" for every running process whose name
//           contains X, and ends (for scripts where the system has no usable process list).
// Log lines: "start <pid> <working folder>", "handle <window handle or, on Linux, pid>",
// "closed".
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "platform/app_window.h"
#include "platform/clock.h"
#include "platform/config.h"
#include "platform/event_loop.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/text.h"

namespace {

std::string self;

void Log(const std::string& line) {
  std::ofstream out(ferrow::platform::NativePath(self + ".log"), std::ios::app);
  out << line << "\n";
}

std::string Mode(std::string& argument) {
  std::ifstream in(ferrow::platform::NativePath(self + ".mode"));
  std::string mode;
  in >> mode >> argument;
  return mode.empty() ? "stay" : mode;
}

[[noreturn]] void SleepForever() {
  for (;;) ferrow::platform::SleepMs(1000);
}

}  // namespace

int main() {
  using namespace ferrow::platform;
  self = ExecutablePath();
  std::string argument;
  const std::string mode = Mode(argument);
  if (mode == "list") {
    Log("listed");
    for (const auto& process : SnapshotProcesses().value_or(std::vector<ProcessEntry>{})) {
      if (LowerCase(process.exe_name).find(LowerCase(argument)) != std::string::npos) {
        Log("process " + process.exe_name);
      }
    }
    return 0;
  }
  Log("start " + std::to_string(CurrentProcessId()) + " " +
      ProgramPath(std::filesystem::current_path().string()));
  if (mode == "exit") return 0;
  if (mode == "stay") SleepForever();
  auto& loop = EventLoop::Current();
  std::unique_ptr<Timer> go_watch;
  AppWindow window("tlv probe", [&loop, &go_watch, &mode] {
    Log("closed");
    if (mode == "linger") return;
    if (mode != "held") {
      loop.Quit(0);
      return;
    }
    go_watch = std::make_unique<Timer>(10, [&loop] {
      if (PathExists(self + ".go")) loop.Quit(0);
    });
  });
  const std::intptr_t handle =
      kWindows ? window.Handle() : static_cast<std::intptr_t>(CurrentProcessId());
  Log("handle " + std::to_string(handle));
  if (mode == "hang") SleepForever();
  return loop.Run();
}
