#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <mutex>
#include <utility>

#include "platform/clock.h"
#include "platform/fs.h"

namespace ferrow::platform {
namespace {

// Children whose handles were released while they still ran. A parent must collect its
// ended children, or they stay behind as zombies; these are collected whenever this file
// is used again.
std::mutex released_mutex;
std::vector<pid_t> released_children;

// Set by TieChildrenToThisProcess: children end with the thread that started them.
std::atomic<bool> tie_children{false};

void CollectReleased() {
  std::lock_guard lock(released_mutex);
  std::erase_if(released_children, [](pid_t pid) {
    const pid_t r = waitpid(pid, nullptr, WNOHANG);
    return r == pid || (r < 0 && errno == ECHILD);
  });
}

std::string BaseName(std::string_view path) {
  const auto slash = path.find_last_of('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Windows-style splitting of a command line: blanks separate, double quotes group.
std::vector<std::string> SplitCommand(const std::string& command) {
  std::vector<std::string> args;
  std::string current;
  bool quoted = false, any = false;
  for (const char c : command) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (any) args.push_back(current);
      current.clear();
      any = false;
    } else {
      current += c;
      any = true;
    }
  }
  if (any) args.push_back(current);
  return args;
}

bool IsRegularFile(const std::string& native) {
  struct stat st {};
  return stat(native.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// In the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void ExecChild(const char* file, char* const* argv, const char* folder,
                            bool inherit_handles, int report_fd, pid_t tied_to) {
  if (tied_to != 0) {
    // The signal comes when the parent ends from now on; a parent that ended before this
    // line is no longer the parent.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != tied_to) _exit(127);
  }
  sigset_t all;
  sigemptyset(&all);
  sigprocmask(SIG_SETMASK, &all, nullptr);
  for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD}) signal(sig, SIG_DFL);
  setsid();
  const int null_fd = open("/dev/null", O_RDWR);
  if (null_fd >= 0) {
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    if (null_fd > 2) close(null_fd);
  }
  if (!inherit_handles) {
    // Every descriptor above 2 goes, except the pipe that reports a failed exec (it is
    // close-on-exec and goes by itself).
    const auto lo = static_cast<unsigned>(report_fd);
    if (syscall(SYS_close_range, 3U, lo - 1, 0U) != 0 ||
        syscall(SYS_close_range, lo + 1, ~0U, 0U) != 0) {
      for (int fd = 3; fd < 65536; ++fd) {
        if (fd != report_fd) close(fd);
      }
    }
  }
  int err = 0;
  if (folder != nullptr && chdir(folder) != 0) err = errno;
  if (err == 0) {
    execv(file, argv);
    err = errno;
  }
  [[maybe_unused]] const auto n = write(report_fd, &err, sizeof err);
  _exit(127);
}

}  // namespace

std::optional<ChildProcess> ChildProcess::Start(const std::string& command,
                                                const std::string& working_folder,
                                                bool inherit_handles,
                                                std::uint16_t /*show_window*/) {
  CollectReleased();
  std::vector<std::string> args;
  const std::string whole = NativePath(command);
  if (IsRegularFile(whole)) {
    args.push_back(whole);
  } else {
    args = SplitCommand(command);
    if (args.empty()) return std::nullopt;
    args[0] = NativePath(args[0]);
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string folder = working_folder.empty() ? std::string() : NativePath(working_folder);

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t parent = tie_children ? getpid() : 0;
  const pid_t pid = fork();
  if (pid == 0) {
    close(report[0]);
    ExecChild(argv[0], argv.data(), folder.empty() ? nullptr : folder.c_str(), inherit_handles,
              report[1], parent);
  }
  close(report[1]);
  if (pid < 0) {
    close(report[0]);
    return std::nullopt;
  }
  // The pipe closes without data when exec succeeded; otherwise it carries errno.
  int err = 0;
  ssize_t n;
  do {
    n = read(report[0], &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  close(report[0]);
  if (n > 0) {
    waitpid(pid, nullptr, 0);
    return std::nullopt;
  }
  ChildProcess child;
  child.process_handle_ = pid;
  child.process_id_ = static_cast<std::uint32_t>(pid);
  return child;
}

ChildProcess::WaitResult ChildProcess::Wait(std::uint32_t ms) {
  if (!Held()) return WaitResult::kFailed;
  const auto pid = static_cast<pid_t>(process_handle_);
  const std::uint32_t start = TickCount();
  for (;;) {
    const pid_t r = waitpid(pid, nullptr, WNOHANG);
    if (r == pid) {
      // Collected: the id is free for reuse now, so nothing may signal it any more.
      process_handle_ = 0;
      return WaitResult::kEnded;
    }
    if (r < 0) return errno == ECHILD ? WaitResult::kEnded : WaitResult::kFailed;
    if (TickCount() - start >= ms) return WaitResult::kRunning;
    SleepMs(1);
  }
}

bool ChildProcess::Terminate(std::uint32_t /*exit_code*/) {
  if (process_handle_ == 0) return false;
  return kill(static_cast<pid_t>(process_handle_), SIGKILL) == 0;
}

void ChildProcess::Release() {
  if (process_handle_ != 0) {
    const auto pid = static_cast<pid_t>(process_handle_);
    if (waitpid(pid, nullptr, WNOHANG) == 0) {
      std::lock_guard lock(released_mutex);
      released_children.push_back(pid);
    }
  }
  process_handle_ = thread_handle_ = 0;
  process_id_ = thread_id_ = 0;
}

bool TieChildrenToThisProcess() {
  tie_children = true;
  return true;
}

std::uint32_t CurrentProcessId() {
  return static_cast<std::uint32_t>(getpid());
}

std::string CommandLineTail(int argc, char** argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  const auto first = tail.find_first_not_of(" \t");
  return first == std::string::npos ? std::string() : tail.substr(first);
}

namespace {

std::string ExeNameOf(const std::string& proc_dir) {
  char target[4096];
  const ssize_t n = readlink((proc_dir + "/exe").c_str(), target, sizeof target - 1);
  if (n > 0) {
    std::string path(target, static_cast<std::size_t>(n));
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
    return BaseName(path);
  }
  std::ifstream cmdline(proc_dir + "/cmdline", std::ios::binary);
  std::string arg0;
  std::getline(cmdline, arg0, '\0');
  if (!arg0.empty()) return BaseName(arg0);
  std::ifstream comm(proc_dir + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// The state letter follows the command name in parentheses, which may itself hold ")".
bool IsZombie(const std::string& proc_dir) {
  std::ifstream in(proc_dir + "/stat");
  std::string stat;
  std::getline(in, stat);
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

}  // namespace

std::optional<std::vector<ProcessEntry>> SnapshotProcesses() {
  DIR* dir = opendir("/proc");
  if (dir == nullptr) return std::nullopt;
  std::vector<ProcessEntry> entries;
  while (const dirent* e = readdir(dir)) {
    char* end = nullptr;
    const unsigned long id = std::strtoul(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || id == 0) continue;
    const std::string proc_dir = std::string("/proc/") + e->d_name;
    if (IsZombie(proc_dir)) continue;  // ended, only waiting to be collected
    entries.push_back({static_cast<std::uint32_t>(id), ExeNameOf(proc_dir)});
  }
  closedir(dir);
  return entries;
}

bool TerminateProcessById(std::uint32_t id, std::uint32_t /*exit_code*/) {
  if (id == 0 || id > 0x7fffffffU) return false;
  return kill(static_cast<pid_t>(id), SIGKILL) == 0;
}

void SetDebugPrivilegeOnToken() {}

std::string WindowOwnerExeName(std::intptr_t window) {
  if (window <= 0 || window > 0x7fffffff) return {};
  const std::string dir = "/proc/" + std::to_string(window);
  if (access(dir.c_str(), F_OK) != 0) return {};
  return ExeNameOf(dir);
}

bool RequestWindowClose(std::intptr_t window, std::uint32_t /*timeout_ms*/) {
  // Ids 0 and below would address process groups: never.
  if (window <= 0 || window > 0x7fffffff) return false;
  return kill(static_cast<pid_t>(window), SIGTERM) == 0;
}

}  // namespace ferrow::platform
