// Processes of the platform: starting a program hidden with a working folder, waiting for
// it, terminating it, finding processes by executable name, and asking another program's
// window to close.
//
// Windows: CreateProcess with a show-window request, process and thread handles,
// TerminateProcess, the Toolhelp snapshot, SeDebugPrivilege and WM_CLOSE through
// SendMessageTimeout.
// Linux: fork/exec without a shell, in a new session with no terminal (standard input,
// output and error on /dev/null); the child's process id stands for both handles, SIGKILL
// terminates, /proc gives the snapshot, and the close request to a program's "window" is
// SIGTERM to the process whose id stands for that window.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ferrow::platform {

// Show-window request of a started program; 0 hides its window (Linux ignores it).
inline constexpr std::uint16_t kHideWindow = 0;

// A process started by this program. Move-only; destroying it releases the handles but
// never ends the process.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  // Starts `command` as the command line (no separate program name), normal priority,
  // default environment, `working_folder` as current folder (empty: this program's own),
  // the window shown with `show_window`. `inherit_handles` lets the child inherit this
  // program's inheritable handles (Linux: open descriptors without close-on-exec);
  // otherwise it gets none.
  // A command that as a whole names an existing file is run as that file, also when it
  // holds blanks. Linux: any other command is split at blanks, double quotes grouping.
  // Returns nothing when the process could not be created (missing file, no permission,
  // not executable).
  static std::optional<ChildProcess> Start(const std::string& command,
                                           const std::string& working_folder, bool inherit_handles,
                                           std::uint16_t show_window);

  enum class WaitResult { kEnded, kRunning, kFailed };
  // Waits at most `ms` milliseconds for the process to end. A process that is not held
  // gives kFailed.
  WaitResult Wait(std::uint32_t ms);

  // Terminates the process with the exit code (Linux: SIGKILL). True when the request was
  // made.
  bool Terminate(std::uint32_t exit_code);

  // Closes the handles; the process, if still running, runs on. Safe to repeat.
  void Release();

  bool Held() const { return process_id_ != 0; }
  std::uint32_t ProcessId() const { return process_id_; }
  std::uint32_t ThreadId() const { return thread_id_; }

 private:
  std::intptr_t process_handle_ = 0;  // Linux: the process id
  std::intptr_t thread_handle_ = 0;   // Linux: unused
  std::uint32_t process_id_ = 0;
  std::uint32_t thread_id_ = 0;
};

// From now on every child this process starts ends when this process ends, however it
// ends (killed by hand, crashed), so that no child runs on unmanaged. Call it once, before
// the first start; true when the guarantee holds.
// Windows: one job object with JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE whose only handle this
// process holds (not inheritable); each child is created suspended, put into the job, then
// resumed, and a child that cannot be put into it is terminated and its start fails.
// Linux: each child asks the kernel for SIGKILL when the thread that started it ends
// (PR_SET_PDEATHSIG), and ends at once if this process has already gone; start children
// from the thread that lives as long as the process (the service host's loop thread).
bool TieChildrenToThisProcess();

// The id of the calling process.
std::uint32_t CurrentProcessId();

// The text after the program name on this program's command line, leading blanks
// removed. Windows: taken from the raw command line; Linux: the arguments joined by one
// blank each.
std::string CommandLineTail(int argc, char** argv);

struct ProcessEntry {
  std::uint32_t id;
  std::string exe_name;  // the bare file name of the executable, e.g. "Tolvane.exe"
};

// Every process of the system; nothing when no snapshot can be taken.
// Linux: the file name of /proc/<id>/exe, or when that cannot be read, of the first
// command-line argument, or the kernel's command name.
std::optional<std::vector<ProcessEntry>> SnapshotProcesses();

// Terminates the process with this id with the exit code (Linux: SIGKILL). True when the
// process could be opened and the request was made.
bool TerminateProcessById(std::uint32_t id, std::uint32_t exit_code);

// Enables SeDebugPrivilege in this process's token, so that processes of other users can
// be terminated. Failures are ignored. Linux: nothing to do (root may signal any process).
void SetDebugPrivilegeOnToken();

// The executable file name of the program that owns the window `window` (Linux: of the
// process with this id); empty when there is no such window or it cannot be asked.
std::string WindowOwnerExeName(std::intptr_t window);

// Asks the window to close: WM_CLOSE sent and waited for at most `timeout_ms`, so a hung
// window cannot hold the caller (Linux: SIGTERM to the process, which returns at once).
// True when the request was delivered (and, on Windows, handled in time).
bool RequestWindowClose(std::intptr_t window, std::uint32_t timeout_ms);

}  // namespace ferrow::platform
